# The widget tests drive our widgets with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
cmake_language(DEFER CALL target_link_libraries test_widgets PRIVATE Qt6::Test)
