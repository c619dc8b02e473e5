# The result viewer's memory benchmark (see result_viewer_bench.cpp), built with the wizard tests
# and by bench/run.sh (VELLORAN_BENCH).
if(TARGET result_viewer_bench)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(result_viewer_bench ${CMAKE_SOURCE_DIR}/bench/result_viewer_bench.cpp)
target_link_libraries(result_viewer_bench PRIVATE wizard Qt6::Widgets Qt6::Test)
set_target_properties(result_viewer_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
                                                     AUTOMOC OFF AUTOUIC OFF)
