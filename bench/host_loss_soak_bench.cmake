# The host-loss soak drives the VST 3 and VST 2 wrapper bundles over the gain fixtures through
# the stand-in DAW with the real host, kills the host and restarts it from the dock.
if(TARGET host_loss_soak_bench AND TARGET kelvarine_daw_vst3 AND TARGET kelvarine_daw_vst2)
    target_link_libraries(host_loss_soak_bench PRIVATE kelvarine_daw_vst3 kelvarine_daw_vst2)
    add_dependencies(host_loss_soak_bench kelvarine_vst3_wrapper_bundles
                     kelvarine_vst2_wrapper_bundles)
endif()
