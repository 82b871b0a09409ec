# KelvarineHostAllocCount: a build of the host that counts its heap allocations into the file
# named by KELVARINE_ALLOC_COUNTER (bench-bundles/KelvarineHost.app, for the block benchmarks
# only). The counting allocator is an object of the executable itself, so it replaces the C
# library's allocator for every library linked in.
if(TARGET KelvarineHost)
    add_executable(KelvarineHostAllocCount "${CMAKE_SOURCE_DIR}/host/main.cpp"
                   "${CMAKE_CURRENT_SOURCE_DIR}/host_alloc_counter.cpp")
    kelvarine_warnings(KelvarineHostAllocCount)
    target_link_libraries(KelvarineHostAllocCount PRIVATE kelvarine_host)
    kelvarine_app_bundle(KelvarineHostAllocCount NAME KelvarineHost
                         DIR "${CMAKE_BINARY_DIR}/bench-bundles"
                         INFO_PLIST "${CMAKE_SOURCE_DIR}/host/Info.plist")
endif()
