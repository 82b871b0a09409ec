# The stand-in host that the launch tests start, and the links of the launch test to it and
# to the bundle probe module of tests/platform/darwin.
add_executable(kelvarine_launch_test_host "${CMAKE_CURRENT_LIST_DIR}/launch_test_host.cpp")
kelvarine_warnings(kelvarine_launch_test_host)
target_link_libraries(kelvarine_launch_test_host PRIVATE kelvarine_core kelvarine_platform)

if(TARGET test_core_host_launch_test)
    add_dependencies(test_core_host_launch_test kelvarine_launch_test_host kelvarine_test_bundle_probe)
    target_compile_definitions(test_core_host_launch_test PRIVATE
        KELVARINE_LAUNCH_TEST_HOST="$<TARGET_FILE:kelvarine_launch_test_host>"
        KELVARINE_BUNDLE_PROBE="$<TARGET_FILE:kelvarine_test_bundle_probe>")
    target_link_libraries(test_core_host_launch_test PRIVATE ${CMAKE_DL_LIBS})
endif()
