# Every test here starts the host or loads the fixture bundles: build them first.
get_property(vst3_host_tests DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(t IN LISTS vst3_host_tests)
    if(t MATCHES "^test_")
        add_dependencies(${t} KelvarineHost kelvarine_vst3_fixtures)
    endif()
endforeach()

# KLChattyFx.vst3 (chatty_fixture.cpp): prints to standard output while it is scanned.
add_library(fixture_vst3_KLChattyFx MODULE "${CMAKE_CURRENT_SOURCE_DIR}/chatty_fixture.cpp")
kelvarine_warnings(fixture_vst3_KLChattyFx)
target_include_directories(fixture_vst3_KLChattyFx PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(fixture_vst3_KLChattyFx PRIVATE kelvarine_vst3sdk)
set(vst3_fixture_exports "${CMAKE_SOURCE_DIR}/tests/fixtures/vst3/exports.map")
target_link_options(fixture_vst3_KLChattyFx PRIVATE
                    "-Wl,--version-script=${vst3_fixture_exports}")
kelvarine_plugin_bundle(fixture_vst3_KLChattyFx NAME KLChattyFx KIND vst3
                        DIR "${KELVARINE_FIXTURE_DIR}")
foreach(t IN LISTS vst3_host_tests)
    if(t MATCHES "^test_")
        add_dependencies(${t} fixture_vst3_KLChattyFx)
    endif()
endforeach()

# The host's VST 3 units and its window, from the host library, in the in-process unit test.
if(TARGET test_host_vst3_host_units_test)
    target_link_libraries(test_host_vst3_host_units_test PRIVATE kelvarine_host)
endif()
