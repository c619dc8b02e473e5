# The workbook benchmark and its C peer over libxlsxwriter (see workbook_bench.cpp).
add_executable(xlsx_peer ${CMAKE_SOURCE_DIR}/bench/xlsx_peer.c)
target_link_libraries(xlsx_peer PRIVATE PkgConfig::XLSXWRITER)
add_executable(workbook_bench ${CMAKE_SOURCE_DIR}/bench/workbook_bench.cpp)
target_link_libraries(workbook_bench PRIVATE excel engine Qt6::Core)
set_target_properties(workbook_bench PROPERTIES AUTOMOC OFF AUTOUIC OFF)
add_dependencies(workbook_bench xlsx_peer)
