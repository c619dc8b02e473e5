# The query tests build their Paradox fixtures with the pxlib oracle of the engine tests.
if(TARGET px_helper)
  cmake_language(DEFER CALL add_dependencies test_query px_helper)
endif()
include(${CMAKE_SOURCE_DIR}/bench/query_bench.cmake)
