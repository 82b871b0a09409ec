# A small module that tests copy into bundle-shaped folders and load, to see which image and
# bundle the loader reports for its code, and whether it stays loaded.
add_library(kelvarine_test_bundle_probe MODULE "${CMAKE_CURRENT_LIST_DIR}/bundle_probe.cpp")
kelvarine_warnings(kelvarine_test_bundle_probe)
set_target_properties(kelvarine_test_bundle_probe PROPERTIES PREFIX "")

if(TARGET test_platform_darwin_dynamic_loader_test)
    add_dependencies(test_platform_darwin_dynamic_loader_test kelvarine_test_bundle_probe)
    target_compile_definitions(test_platform_darwin_dynamic_loader_test PRIVATE
        KELVARINE_BUNDLE_PROBE="$<TARGET_FILE:kelvarine_test_bundle_probe>")
    target_link_libraries(test_platform_darwin_dynamic_loader_test PRIVATE ${CMAKE_DL_LIBS})
endif()
