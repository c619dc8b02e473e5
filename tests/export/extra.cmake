# The writer tests make and read Paradox tables with the pxlib oracle of the engine tests.
if(TARGET px_helper)
  cmake_language(DEFER CALL add_dependencies test_export px_helper)
endif()
