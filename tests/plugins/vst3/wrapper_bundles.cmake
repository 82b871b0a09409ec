# Wrapper bundles over the VST 3 fixtures (kl_wrapper_test_bundle of tests/plugins);
# kelvarine_vst3_wrapper_bundles builds them all.
add_custom_target(kelvarine_vst3_wrapper_bundles)

# kl_vst3_wrapper_bundle(<name> TARGET_BUNDLE <fixture bundle>)
function(kl_vst3_wrapper_bundle name)
    cmake_parse_arguments(A "" "TARGET_BUNDLE" "" ${ARGN})
    kl_wrapper_test_bundle(${name} WRAPPER KelvarineVst3Wrapper KIND vst3
                           TARGET_PATH "${KELVARINE_FIXTURE_DIR}/${A_TARGET_BUNDLE}"
                           GROUP kelvarine_vst3_wrapper_bundles DEPENDS kelvarine_vst3_fixtures)
endfunction()

# The gain effect with its side chain, published with its separate controller class and an
# entry of another category (which the DAW must not see).
kl_vst3_wrapper_bundle(KLGainFxBridge TARGET_BUNDLE KLGainFx.vst3)
# The gain effect as a bundle of 34 classes (for measuring a DAW's scan of a large bundle).
kl_vst3_wrapper_bundle(KLGainFxManyBridge TARGET_BUNDLE KLGainFxMany.vst3)
# The instrument (event buses in and out).
kl_vst3_wrapper_bundle(KLToneSynthBridge TARGET_BUNDLE KLToneSynth.vst3)
# A bundle of several classes: the gain effect with its controller and the instrument.
kl_vst3_wrapper_bundle(KLMultiBridge TARGET_BUNDLE KLMultiFx.vst3)
# The effect that changes its latency from process() (and lists a unit of its own).
kl_vst3_wrapper_bundle(KLLatencyFxBridge TARGET_BUNDLE KLLatencyFx.vst3)
# The class whose initialize fails inside the host.
kl_vst3_wrapper_bundle(KLInitFailBridge TARGET_BUNDLE KLGainFx.vst3)

file(GLOB kl_wrapper_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(src IN LISTS kl_wrapper_tests)
    get_filename_component(stem "${src}" NAME_WE)
    add_dependencies(test_plugins_vst3_${stem} kelvarine_vst3_wrapper_bundles)
    kl_use_wrapper_test_host(test_plugins_vst3_${stem})
endforeach()

# The parameter cache on its own (its unit compiled in, as the wrapper compiles it).
target_sources(test_plugins_vst3_param_cache_test PRIVATE
               "${CMAKE_SOURCE_DIR}/plugins/vst3/param_cache.cpp")
