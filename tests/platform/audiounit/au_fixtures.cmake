# Every Audio Unit layer test loads the fixture bundles.
file(GLOB _au_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
foreach(_src IN LISTS _au_tests)
    get_filename_component(_stem "${_src}" NAME_WE)
    add_dependencies(test_platform_audiounit_${_stem} kelvarine_au_fixtures)
endforeach()
