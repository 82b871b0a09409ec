# Two plug-in-like images with the dock view compiled in (the same source built twice), for
# the test that keeps their run-time classes apart.
foreach(letter a b)
    set(image kelvarine_dock_test_image_${letter})
    add_library(${image} MODULE "${CMAKE_CURRENT_SOURCE_DIR}/dock_image.cpp")
    kelvarine_warnings(${image})
    target_link_libraries(${image} PRIVATE kelvarine_plugin_common)
    set_target_properties(${image} PROPERTIES PREFIX "")
    kelvarine_no_undefined(${image})
    if(TARGET test_plugins_common_dock_images_test)
        add_dependencies(test_plugins_common_dock_images_test ${image})
        string(TOUPPER ${letter} upper)
        target_compile_definitions(test_plugins_common_dock_images_test PRIVATE
            KELVARINE_DOCK_IMAGE_${upper}="$<TARGET_FILE:${image}>")
    endif()
endforeach()
