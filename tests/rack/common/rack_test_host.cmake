# The stand-in host of the session's fault tests.
add_executable(kelvarine_rack_test_host "${CMAKE_CURRENT_LIST_DIR}/rack_test_host.cpp")
kelvarine_warnings(kelvarine_rack_test_host)
target_link_libraries(kelvarine_rack_test_host PRIVATE kelvarine_core kelvarine_platform)
add_dependencies(test_rack_common_rack_session_test kelvarine_rack_test_host)
target_compile_definitions(test_rack_common_rack_session_test PRIVATE
    KELVARINE_RACK_TEST_HOST="$<TARGET_FILE:kelvarine_rack_test_host>")
