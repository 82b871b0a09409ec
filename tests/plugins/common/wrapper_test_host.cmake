# The scripted stand-in host of the wrapper fault tests (kl_use_wrapper_test_host of
# tests/plugins).
add_executable(kelvarine_wrapper_test_host "${CMAKE_CURRENT_LIST_DIR}/wrapper_test_host.cpp")
kelvarine_warnings(kelvarine_wrapper_test_host)
target_link_libraries(kelvarine_wrapper_test_host PRIVATE kelvarine_core kelvarine_platform)
