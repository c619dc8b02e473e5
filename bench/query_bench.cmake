# The local SQL benchmark program (see query_bench.cpp); bench/query_bench.sh runs it.
add_executable(query_bench ${CMAKE_SOURCE_DIR}/bench/query_bench.cpp)
target_link_libraries(query_bench PRIVATE query engine Qt6::Core PkgConfig::SQLITE3)
set_target_properties(query_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
                                             AUTOMOC OFF AUTOUIC OFF)
