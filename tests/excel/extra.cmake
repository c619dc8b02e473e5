# The workbook benchmark is built with the excel tests (bench/workbook_bench.cmake).
include(${CMAKE_SOURCE_DIR}/bench/workbook_bench.cmake)
