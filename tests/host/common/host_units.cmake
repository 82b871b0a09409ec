# The host units under test come from the host library.
foreach(t test_host_common_host_window_controller_test test_host_common_audio_thread_policy_test
         test_host_common_launch_setup_test)
    if(TARGET ${t})
        target_link_libraries(${t} PRIVATE kelvarine_host)
    endif()
endforeach()
