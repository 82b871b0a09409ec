# Every test here starts the host or loads the fixture bundles: build them first.
get_property(vst3_host_tests DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(t IN LISTS vst3_host_tests)
    if(t MATCHES "^test_")
        add_dependencies(${t} KelvarineHost kelvarine_vst3_fixtures)
    endif()
endforeach()
