# The VST 2 rack's tests load its bundle into the stand-in DAW, and fixtures into the host.
add_dependencies(test_rack_vst2_rack_vst2_test KelvarineRackVst2 KelvarineHost
                 kelvarine_vst2_fixtures kelvarine_au_fixtures)
