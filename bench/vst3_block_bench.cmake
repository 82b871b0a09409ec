# The VST 3 block benchmark needs the host, the fixture gain effect (also loaded in process
# through our VST 3 hosting pieces) and the build of the host that counts its allocations
# (KelvarineHostAllocCount in bench-bundles, made for the block benchmarks).
if(TARGET vst3_block_bench AND TARGET KelvarineHost AND TARGET kelvarine_vst3_hosting)
    target_link_libraries(vst3_block_bench PRIVATE kelvarine_vst3_hosting)
    # The copying host takes the same thread policy as the host's audio thread.
    target_sources(vst3_block_bench PRIVATE "${CMAKE_SOURCE_DIR}/host/audio_thread_policy.cpp")
    add_dependencies(vst3_block_bench KelvarineHost)
    if(TARGET kelvarine_vst3_fixtures)
        add_dependencies(vst3_block_bench kelvarine_vst3_fixtures)
    endif()
    if(TARGET KelvarineHostAllocCount)
        add_dependencies(vst3_block_bench KelvarineHostAllocCount)
    endif()
    target_compile_definitions(vst3_block_bench PRIVATE
        KELVARINE_BENCH_BUNDLE_DIR="${CMAKE_BINARY_DIR}/bench-bundles")
endif()
