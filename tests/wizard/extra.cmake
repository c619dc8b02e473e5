# The export tests make and read Paradox tables with the pxlib oracle of the engine tests.
if(TARGET px_helper)
  cmake_language(DEFER CALL add_dependencies test_wizard px_helper)
endif()
# The GUI tests drive the wizard with QTest (clicks and keys by objectName).
find_package(Qt6 REQUIRED COMPONENTS Test)
cmake_language(DEFER CALL target_link_libraries test_wizard PRIVATE Qt6::Test)
# The result viewer's memory benchmark.
include(${CMAKE_SOURCE_DIR}/bench/result_viewer_bench.cmake)
# The screenshot tool is run by a test.
cmake_language(DEFER CALL add_dependencies test_wizard render_pages)
