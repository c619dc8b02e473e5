# Oracle programs of the engine tests, over pxlib: px_helper makes Paradox fixtures from a text
# description and prints the values of a table (see the comment at the top of px_helper.c).
if(PXLIB_FOUND)
  add_executable(px_helper ${CMAKE_CURRENT_SOURCE_DIR}/engine/px_helper.c)
  target_link_libraries(px_helper PRIVATE PkgConfig::PXLIB)
  set_target_properties(px_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF AUTOUIC OFF)
  # test_engine is defined after this file is read.
  cmake_language(DEFER CALL add_dependencies test_engine px_helper)
endif()
