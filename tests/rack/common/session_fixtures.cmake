# The session and view tests load the fixture plug-ins into the built KelvarineHost.
foreach(t test_rack_common_rack_session_test test_rack_common_rack_ui_controller_test)
    add_dependencies(${t} KelvarineHost kelvarine_vst2_fixtures kelvarine_au_fixtures)
endforeach()
