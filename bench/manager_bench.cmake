# The manager benchmark links the manager's views and the tests' stand-in back end.
if(TARGET kelvarine_manager_test_support)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 DBus Test)
    target_link_libraries(manager_start_bench PRIVATE kelvarine_manager_views
                          kelvarine_manager_test_support)
else()
    set_target_properties(manager_start_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
