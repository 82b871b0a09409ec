# Audio Unit wrapper bundles (kl_wrapper_test_bundle of tests/plugins) over the Audio Unit
# fixtures, each with the component entry the back end writes (<name>.plist);
# kelvarine_au_wrapper_bundles builds them all.
add_custom_target(kelvarine_au_wrapper_bundles)

kl_wrapper_test_bundle(KLAUGainBridge WRAPPER KelvarineAUWrapper KIND component
                       TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLAUFixtureEffect.component"
                       GROUP kelvarine_au_wrapper_bundles
                       INFO_PLIST "${CMAKE_CURRENT_LIST_DIR}/KLAUGainBridge.plist"
                       DEPENDS kelvarine_au_fixtures)
# The instrument (MIDI, SysEx and a main and an aux output bus).
kl_wrapper_test_bundle(KLAUSynthBridge WRAPPER KelvarineAUWrapper KIND component
                       TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLAUFixtureSynth.component"
                       GROUP kelvarine_au_wrapper_bundles
                       INFO_PLIST "${CMAKE_CURRENT_LIST_DIR}/KLAUSynthBridge.plist"
                       DEPENDS kelvarine_au_fixtures)

file(GLOB kl_au_wrapper_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(src IN LISTS kl_au_wrapper_tests)
    get_filename_component(stem "${src}" NAME_WE)
    add_dependencies(test_plugins_au_${stem} kelvarine_au_wrapper_bundles)
    kl_use_wrapper_test_host(test_plugins_au_${stem})
endforeach()
