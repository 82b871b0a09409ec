# The host-loss soak drives the VST 3 and VST 2 wrapper bundles over the gain fixtures, and the
# VST 2 effect rack over the VST 2 gain fixture, through the wrapper tests' fronts of the
# stand-in DAW with the real host.
if(TARGET host_loss_soak_bench AND TARGET kelvarine_wrapper_fronts)
    target_link_libraries(host_loss_soak_bench PRIVATE kelvarine_wrapper_fronts
                          kelvarine_rack_common)
    add_dependencies(host_loss_soak_bench kelvarine_vst3_wrapper_bundles
                     kelvarine_vst2_wrapper_bundles KelvarineRackVst2 KelvarineHost
                     kelvarine_vst2_fixtures)
endif()
