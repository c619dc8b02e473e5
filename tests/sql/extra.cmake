# The tests of the SQLite modules build their Paradox fixtures with the pxlib oracle of the
# engine tests.
if(TARGET px_helper)
  cmake_language(DEFER CALL add_dependencies test_sql px_helper)
endif()
