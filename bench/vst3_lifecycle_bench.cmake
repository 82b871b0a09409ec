# The life-cycle benchmark drives the wrapper bundle over the gain fixture and the fixture
# itself through the stand-in DAW, and spawns the host as its floor.
if(TARGET vst3_lifecycle_bench AND TARGET kelvarine_daw_vst3)
    target_link_libraries(vst3_lifecycle_bench PRIVATE kelvarine_daw_vst3 kelvarine_host)
    add_dependencies(vst3_lifecycle_bench kelvarine_vst3_wrapper_bundles)
endif()
