# The Audio Unit rack's tests load its bundle into the stand-in DAW, and fixtures into the host.
add_dependencies(test_rack_au_rack_au_test KelvarineRackAU KelvarineHost kelvarine_vst2_fixtures
                 kelvarine_au_fixtures)
# The stand-in host (tests/rack/common) for the numbers the real host never reports.
add_dependencies(test_rack_au_rack_au_test kelvarine_rack_test_host)
target_compile_definitions(test_rack_au_rack_au_test PRIVATE
    KELVARINE_RACK_TEST_HOST="$<TARGET_FILE:kelvarine_rack_test_host>")
