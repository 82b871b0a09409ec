# The VST 3 block benchmark needs the host, the fixture gain effect (also loaded in process
# through our VST 3 hosting pieces, from the host library) and the build of the host that
# counts its allocations (host_alloc_count.cmake).
if(TARGET vst3_block_bench AND TARGET KelvarineHostAllocCount AND TARGET kelvarine_vst3_hosting)
    # The copying host takes the same thread policy as the host's audio thread.
    target_link_libraries(vst3_block_bench PRIVATE kelvarine_host)
    add_dependencies(vst3_block_bench KelvarineHost KelvarineHostAllocCount)
    if(TARGET kelvarine_vst3_fixtures)
        add_dependencies(vst3_block_bench kelvarine_vst3_fixtures)
    endif()
    target_compile_definitions(vst3_block_bench PRIVATE
        KELVARINE_BENCH_BUNDLE_DIR="${CMAKE_BINARY_DIR}/bench-bundles")
endif()
