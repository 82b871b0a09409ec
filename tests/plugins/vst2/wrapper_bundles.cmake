# VST 2 wrapper bundles, composed as the back end composes a bridged plug-in: a copy of the
# built wrapper template named after the bundle, its platform library, and a manifest
# (manifests/<name>.json.in) whose hostAppPath is the built host, so no test looks in $HOME or
# /Library. Over the VST 2 fixtures, and over the real plug-ins Debian ships when they are
# installed (scripts/setup.sh --test). They go to KELVARINE_FIXTURE_DIR;
# kelvarine_vst2_wrapper_bundles builds them all.
add_custom_target(kelvarine_vst2_wrapper_bundles)

# kl_vst2_wrapper_bundle(<name> TARGET_PATH <the plug-in> [DEPENDS <targets>...])
function(kl_vst2_wrapper_bundle name)
    cmake_parse_arguments(A "" "TARGET_PATH" "DEPENDS" ${ARGN})
    set(bundle "${KELVARINE_FIXTURE_DIR}/${name}.vst")
    set(KL_TARGET_PATH "${A_TARGET_PATH}")
    set(KL_HOST_PATH "$<TARGET_FILE:KelvarineHost>")
    file(READ "${CMAKE_CURRENT_LIST_DIR}/manifests/${name}.json.in" text)
    string(CONFIGURE "${text}" text @ONLY)
    file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/manifests/${name}.json" CONTENT "${text}")
    add_custom_target(kl_vst2_wrapper_${name} ALL
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/MacOS"
                "${bundle}/Contents/Frameworks" "${bundle}/Contents/Resources"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:KelvarineVst2Wrapper>
                "${bundle}/Contents/MacOS/${name}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvarine_platform>
                "${bundle}/Contents/Frameworks/"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                "${CMAKE_CURRENT_BINARY_DIR}/manifests/${name}.json"
                "${bundle}/Contents/Resources/bridge_manifest.json"
        DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/manifests/${name}.json"
        VERBATIM)
    add_dependencies(kl_vst2_wrapper_${name} KelvarineVst2Wrapper KelvarineHost kelvarine_platform
                     ${A_DEPENDS})
    add_dependencies(kelvarine_vst2_wrapper_bundles kl_vst2_wrapper_${name})
endfunction()

kl_vst2_wrapper_bundle(KLGainVst2Bridge TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLGainVst2.vst"
                       DEPENDS kelvarine_vst2_fixtures)
kl_vst2_wrapper_bundle(KLToneVst2Bridge TARGET_PATH "${KELVARINE_FIXTURE_DIR}/KLToneVst2.vst"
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
endforeach()
