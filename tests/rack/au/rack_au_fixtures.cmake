# The Audio Unit rack's tests load its bundle into the stand-in DAW, and fixtures into the host.
add_dependencies(test_rack_au_rack_au_test KelvarineRackAU KelvarineHost kelvarine_vst2_fixtures
                 kelvarine_au_fixtures)
