# The VST 2 block benchmark needs the host, the fixture gain effect, and a build of the host
# that counts its allocations (bench-bundles/KelvarineHost.app, benchmarks only).
if(TARGET vst2_block_bench AND TARGET KelvarineHost)
    file(GLOB vst2_bench_host_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/host/*.cpp")
    add_executable(KelvarineHostAllocCount ${vst2_bench_host_sources}
                   "${CMAKE_CURRENT_SOURCE_DIR}/vst2_alloc_counter.cpp")
    kelvarine_warnings(KelvarineHostAllocCount)
    target_link_libraries(KelvarineHostAllocCount PRIVATE kelvarine_core kelvarine_platform)
    if(TARGET kelvarine_vst3_hosting)
        target_link_libraries(KelvarineHostAllocCount PRIVATE kelvarine_vst3_hosting)
    endif()
    kelvarine_app_bundle(KelvarineHostAllocCount NAME KelvarineHost
                         DIR "${CMAKE_BINARY_DIR}/bench-bundles")
    add_dependencies(vst2_block_bench KelvarineHost KelvarineHostAllocCount)
    if(TARGET kelvarine_vst2_fixtures)
        add_dependencies(vst2_block_bench kelvarine_vst2_fixtures)
    endif()
    target_compile_definitions(vst2_block_bench PRIVATE
        KELVARINE_BENCH_BUNDLE_DIR="${CMAKE_BINARY_DIR}/bench-bundles")
endif()
