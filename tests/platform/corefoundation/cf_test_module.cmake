# The loadable image the bundle tests copy into bundles of every shape.
add_library(kelvarine_cf_test_module MODULE "${CMAKE_CURRENT_SOURCE_DIR}/cf_test_module.cpp")
kelvarine_warnings(kelvarine_cf_test_module)
set_target_properties(kelvarine_cf_test_module PROPERTIES PREFIX "")
add_dependencies(test_platform_corefoundation_cf_bundle_test kelvarine_cf_test_module)
target_compile_definitions(test_platform_corefoundation_cf_bundle_test PRIVATE
    KELVARINE_CF_TEST_MODULE="$<TARGET_FILE:kelvarine_cf_test_module>")
