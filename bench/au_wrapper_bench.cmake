# The Audio Unit wrapper benchmark drives the wrapper bundle over the fixture gain effect
# through the stand-in DAW; the floor process takes the host audio thread's scheduling (host
# library).
if(TARGET au_wrapper_bench AND TARGET kelvarine_daw_au)
    target_link_libraries(au_wrapper_bench PRIVATE kelvarine_daw_au kelvarine_host)
    add_dependencies(au_wrapper_bench kelvarine_au_wrapper_bundles)
endif()
