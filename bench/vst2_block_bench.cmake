# The VST 2 block benchmark needs the host, the fixture gain effect, and the build of the host
# that counts its allocations (host_alloc_count.cmake).
if(TARGET vst2_block_bench AND TARGET KelvarineHostAllocCount)
    # The copying host takes the same thread policy as the host's audio thread.
    target_link_libraries(vst2_block_bench PRIVATE kelvarine_host)
    add_dependencies(vst2_block_bench KelvarineHost KelvarineHostAllocCount)
    if(TARGET kelvarine_vst2_fixtures)
        add_dependencies(vst2_block_bench kelvarine_vst2_fixtures)
    endif()
    target_compile_definitions(vst2_block_bench PRIVATE
        KELVARINE_BENCH_BUNDLE_DIR="${CMAKE_BINARY_DIR}/bench-bundles")
endif()
