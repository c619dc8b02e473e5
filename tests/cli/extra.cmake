# The installation test reads the installed icons with Qt's image reader (no application object).
cmake_language(DEFER CALL target_link_libraries test_cli PRIVATE Qt6::Gui)
