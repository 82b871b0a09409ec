# The wrapper benchmark drives the wrapper bundle over the gain fixture through the stand-in
# DAW; the floor process takes the host audio thread's scheduling (host library).
if(TARGET vst3_wrapper_bench AND TARGET kelvarine_daw_vst3)
    target_link_libraries(vst3_wrapper_bench PRIVATE kelvarine_daw_vst3 kelvarine_host)
    add_dependencies(vst3_wrapper_bench kelvarine_vst3_wrapper_bundles)
endif()
