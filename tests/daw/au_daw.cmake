# The stand-in DAW's Audio Unit side (au_daw_*.cpp), for the Audio Unit rack and wrapper.
add_library(kelvarine_daw_au STATIC "${CMAKE_CURRENT_SOURCE_DIR}/au_daw_unit.cpp")
kelvarine_warnings(kelvarine_daw_au)
target_link_libraries(kelvarine_daw_au PUBLIC kelvarine_daw)
target_link_libraries(test_daw_au_daw_test PRIVATE kelvarine_daw_au)
add_dependencies(test_daw_au_daw_test kelvarine_au_fixtures)
