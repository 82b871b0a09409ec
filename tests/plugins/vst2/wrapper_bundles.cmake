# VST 2 wrapper bundles (kl_wrapper_test_bundle of tests/plugins) over the VST 2 fixtures, and
# over the real plug-ins Debian ships when they are installed (scripts/setup.sh --test);
# kelvarine_vst2_wrapper_bundles builds them all.
add_custom_target(kelvarine_vst2_wrapper_bundles)

# kl_vst2_wrapper_bundle(<name> TARGET_PATH <the plug-in> [DEPENDS <targets>...])
function(kl_vst2_wrapper_bundle name)
    cmake_parse_arguments(A "" "TARGET_PATH" "DEPENDS" ${ARGN})
    kl_wrapper_test_bundle(${name} WRAPPER KelvarineVst2Wrapper KIND vst
                           TARGET_PATH "${A_TARGET_PATH}" GROUP kelvarine_vst2_wrapper_bundles
                           DEPENDS ${A_DEPENDS})
endfunction()

kl_vst2_wrapper_bundle(KLGainVst2Bridge TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLGainVst2.vst"
                       DEPENDS kelvarine_vst2_fixtures)
kl_vst2_wrapper_bundle(KLToneVst2Bridge TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLToneVst2.vst"
                       DEPENDS kelvarine_vst2_fixtures)
kl_vst2_wrapper_bundle(KLQuirkVst2Bridge TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLQuirkVst2.vst"
                       DEPENDS kelvarine_vst2_fixtures)
kl_vst2_wrapper_bundle(KLToneVst2WideBridge
                       TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLToneVst2Wide.vst"
                       DEPENDS kelvarine_vst2_fixtures)
# amsynth (an instrument with chunks) and DISTRHO's 3 Band EQ (an effect exporting only main).
if(EXISTS "/usr/lib/vst/amsynth_vst.so")
    kl_vst2_wrapper_bundle(AmsynthBridge TARGET_PATH "/usr/lib/vst/amsynth_vst.so")
endif()
if(EXISTS "/usr/lib/vst/3BandEQ-vst.so")
    kl_vst2_wrapper_bundle(ThreeBandEqBridge TARGET_PATH "/usr/lib/vst/3BandEQ-vst.so")
endif()

file(GLOB kl_vst2_wrapper_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(src IN LISTS kl_vst2_wrapper_tests)
    get_filename_component(stem "${src}" NAME_WE)
    add_dependencies(test_plugins_vst2_${stem} kelvarine_vst2_wrapper_bundles)
    kl_use_wrapper_test_host(test_plugins_vst2_${stem})
endforeach()
