# The rack benchmark loads the VST 2 rack bundle, starts the host with the fixture gain effect
# and runs discovery (rack/common); it counts its own allocations (host_alloc_counter.cpp).
if(TARGET rack_bench)
    target_sources(rack_bench PRIVATE "${CMAKE_CURRENT_LIST_DIR}/host_alloc_counter.cpp")
    # The copying host and the timed loop take the host audio thread's real-time policy.
    target_link_libraries(rack_bench PRIVATE kelvarine_rack_common kelvarine_host)
    add_dependencies(rack_bench KelvarineRackVst2 KelvarineHost)
    if(TARGET kelvarine_vst2_fixtures)
        add_dependencies(rack_bench kelvarine_vst2_fixtures)
    endif()
endif()
