# A loadable image that registers run-time classes when it is loaded, for the tests that
# look classes up across images (and, copied into a bundle, through NSBundle).
add_library(kelvarine_objc_test_image MODULE "${CMAKE_CURRENT_SOURCE_DIR}/objc_image.cpp")
kelvarine_warnings(kelvarine_objc_test_image)
target_link_libraries(kelvarine_objc_test_image PRIVATE kelvarine_platform)
set_target_properties(kelvarine_objc_test_image PROPERTIES PREFIX "")
kelvarine_no_undefined(kelvarine_objc_test_image)
foreach(t test_platform_objc_runtime_test test_platform_objc_bundle_test
           test_platform_objc_image_lookup_test)
    if(TARGET ${t})
        add_dependencies(${t} kelvarine_objc_test_image)
        target_compile_definitions(${t} PRIVATE
            KELVARINE_OBJC_TEST_IMAGE="$<TARGET_FILE:kelvarine_objc_test_image>")
    endif()
endforeach()
