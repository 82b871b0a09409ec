# The host units under test are compiled into the test executables.
if(TARGET test_host_window_host_window_controller_test)
    target_sources(test_host_window_host_window_controller_test PRIVATE
        "${CMAKE_SOURCE_DIR}/host/host_window_controller.cpp")
endif()
if(TARGET test_host_window_audio_thread_policy_test)
    target_sources(test_host_window_audio_thread_policy_test PRIVATE
        "${CMAKE_SOURCE_DIR}/host/audio_thread_policy.cpp")
endif()
