# Wrapper bundles over the VST 3 fixtures, composed as the back end composes a bridged plug-in:
# a copy of the built wrapper template named after the bundle, its platform library, and a
# manifest (manifests/<name>.json.in) whose hostAppPath is the built host, so no test looks in
# $HOME or /Library. They go to KELVARINE_FIXTURE_DIR; kelvarine_vst3_wrapper_bundles builds
# them all.
add_custom_target(kelvarine_vst3_wrapper_bundles)

# kl_vst3_wrapper_bundle(<name> TARGET_BUNDLE <fixture bundle>)
function(kl_vst3_wrapper_bundle name)
    cmake_parse_arguments(A "" "TARGET_BUNDLE" "" ${ARGN})
    set(bundle "${KELVARINE_FIXTURE_DIR}/${name}.vst3")
    set(KL_TARGET_PATH "${KELVARINE_FIXTURE_DIR}/${A_TARGET_BUNDLE}")
    set(KL_HOST_PATH "$<TARGET_FILE:KelvarineHost>")
    file(READ "${CMAKE_CURRENT_LIST_DIR}/manifests/${name}.json.in" text)
    string(CONFIGURE "${text}" text @ONLY)
    file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/manifests/${name}.json" CONTENT "${text}")
    add_custom_target(kl_vst3_wrapper_${name} ALL
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/x86_64-linux"
                "${bundle}/Contents/Frameworks" "${bundle}/Contents/Resources"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:KelvarineVst3Wrapper>
                "${bundle}/Contents/x86_64-linux/${name}.so"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvarine_platform>
                "${bundle}/Contents/Frameworks/"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                "${CMAKE_CURRENT_BINARY_DIR}/manifests/${name}.json"
                "${bundle}/Contents/Resources/bridge_manifest.json"
        DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/manifests/${name}.json"
        VERBATIM)
    add_dependencies(kl_vst3_wrapper_${name} KelvarineVst3Wrapper KelvarineHost kelvarine_platform
                     kelvarine_vst3_fixtures)
    add_dependencies(kelvarine_vst3_wrapper_bundles kl_vst3_wrapper_${name})
endfunction()

# The gain effect with its side chain, published with its separate controller class and an
# entry of another category (which the DAW must not see).
kl_vst3_wrapper_bundle(KLGainFxBridge TARGET_BUNDLE KLGainFx.vst3)
# The instrument (event buses in and out).
kl_vst3_wrapper_bundle(KLToneSynthBridge TARGET_BUNDLE KLToneSynth.vst3)
# The class whose initialize fails inside the host.
kl_vst3_wrapper_bundle(KLInitFailBridge TARGET_BUNDLE KLGainFx.vst3)

file(GLOB kl_wrapper_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(src IN LISTS kl_wrapper_tests)
    get_filename_component(stem "${src}" NAME_WE)
    add_dependencies(test_plugins_vst3_${stem} kelvarine_vst3_wrapper_bundles)
endforeach()

# The scripted stand-in host; tests write manifests whose hostAppPath is this program.
add_executable(kelvarine_wrapper_test_host "${CMAKE_CURRENT_LIST_DIR}/wrapper_test_host.cpp")
kelvarine_warnings(kelvarine_wrapper_test_host)
target_link_libraries(kelvarine_wrapper_test_host PRIVATE kelvarine_core kelvarine_platform)
add_dependencies(kelvarine_vst3_wrapper_bundles kelvarine_wrapper_test_host)
foreach(src IN LISTS kl_wrapper_tests)
    get_filename_component(stem "${src}" NAME_WE)
    target_compile_definitions(test_plugins_vst3_${stem} PRIVATE
        KELVARINE_WRAPPER_TEST_HOST="$<TARGET_FILE:kelvarine_wrapper_test_host>")
endforeach()
