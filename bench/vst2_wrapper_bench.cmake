# The VST 2 wrapper benchmark drives the wrapper bundle over the VST 2 gain fixture through the
# stand-in DAW; the floor process takes the host audio thread's scheduling (host library).
if(TARGET vst2_wrapper_bench AND TARGET kelvarine_daw_vst2)
    target_link_libraries(vst2_wrapper_bench PRIVATE kelvarine_daw_vst2 kelvarine_host)
    add_dependencies(vst2_wrapper_bench kelvarine_vst2_wrapper_bundles)
endif()
