# The stand-in DAW's VST 2 side (vst2_daw_*.cpp), for the VST 2 racks and wrappers.
add_library(kelvarine_daw_vst2 STATIC "${CMAKE_CURRENT_SOURCE_DIR}/vst2_daw_plugin.cpp")
kelvarine_warnings(kelvarine_daw_vst2)
target_link_libraries(kelvarine_daw_vst2 PUBLIC kelvarine_daw)
target_link_libraries(test_daw_vst2_daw_test PRIVATE kelvarine_daw_vst2)
add_dependencies(test_daw_vst2_daw_test kelvarine_vst2_fixtures)
