# The stand-in host of the harness tests, and the links of the tests to the built hosts.
add_executable(kelvarine_harness_test_host "${CMAKE_CURRENT_LIST_DIR}/harness_test_host.cpp")
kelvarine_warnings(kelvarine_harness_test_host)
target_link_libraries(kelvarine_harness_test_host PRIVATE kelvarine_core kelvarine_platform)

foreach(t test_host_entry_command_line_test test_host_entry_host_harness_test)
    if(TARGET ${t})
        add_dependencies(${t} KelvarineHost kelvarine_harness_test_host)
        target_compile_definitions(${t} PRIVATE
            KELVARINE_HARNESS_TEST_HOST="$<TARGET_FILE:kelvarine_harness_test_host>")
    endif()
endforeach()
