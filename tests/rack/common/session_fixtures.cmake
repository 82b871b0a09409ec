# The session tests load the fixture plug-ins into the built KelvarineHost.
add_dependencies(test_rack_common_rack_session_test KelvarineHost kelvarine_vst2_fixtures
                 kelvarine_au_fixtures)
