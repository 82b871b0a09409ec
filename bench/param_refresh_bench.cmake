# The parameter refresh benchmark: the state load through the real host over the gain fixture
# (with extra parameters), the fixture loaded directly through the stand-in DAW, and the VST 3
# wrapper's parameter cache compiled in on its own.
if(TARGET param_refresh_bench AND TARGET kelvarine_daw_vst3)
    target_sources(param_refresh_bench PRIVATE "${CMAKE_SOURCE_DIR}/plugins/vst3/param_cache.cpp")
    target_link_libraries(param_refresh_bench PRIVATE kelvarine_vst3_hosting kelvarine_vst3sdk
                          kelvarine_host kelvarine_daw_vst3)
    target_include_directories(param_refresh_bench PRIVATE "${CMAKE_SOURCE_DIR}")
    target_compile_definitions(param_refresh_bench PRIVATE
        KELVARINE_HOST_EXECUTABLE="$<TARGET_FILE:KelvarineHost>")
    add_dependencies(param_refresh_bench KelvarineHost kelvarine_vst3_fixtures)
endif()
