# The stand-in DAW's VST 3 side (vst3_*.cpp): loading a VST 3 bundle by path and acting as its
# host, over the format-neutral kelvarine_daw. Tests and benchmarks that drive VST 3 plug-ins
# link kelvarine_daw_vst3.
file(GLOB KELVARINE_DAW_VST3_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/vst3_*.cpp")
list(FILTER KELVARINE_DAW_VST3_SOURCES EXCLUDE REGEX "_test\\.cpp$")
add_library(kelvarine_daw_vst3 STATIC ${KELVARINE_DAW_VST3_SOURCES})
kelvarine_warnings(kelvarine_daw_vst3)
target_link_libraries(kelvarine_daw_vst3 PUBLIC kelvarine_daw kelvarine_vst3_hosting
                      Threads::Threads)
if(TARGET test_daw_vst3_daw_test)
    target_link_libraries(test_daw_vst3_daw_test PRIVATE kelvarine_daw_vst3)
    add_dependencies(test_daw_vst3_daw_test kelvarine_vst3_fixtures)
endif()
