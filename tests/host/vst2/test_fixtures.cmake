# Fixtures of this folder: KLOddShellVst2 and KLOddTextVst2 for the scanner (odd_text_fixture.cpp),
# and KLCStringChunkVst2 for chunks read as C strings (cstring_chunk_fixture.cpp).
foreach(kind 0 1)
    if(kind EQUAL 0)
        set(name KLOddShellVst2)
    else()
        set(name KLOddTextVst2)
    endif()
    set(t "fixture_vst2_${name}")
    add_library(${t} MODULE "${CMAKE_CURRENT_SOURCE_DIR}/odd_text_fixture.cpp")
    kelvarine_warnings(${t})
    target_include_directories(${t} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_compile_definitions(${t} PRIVATE KL_ODD_KIND=${kind})
    kelvarine_plugin_bundle(${t} NAME ${name} KIND vst DIR "${KELVARINE_FIXTURE_DIR}")
    add_dependencies(kelvarine_vst2_fixtures ${t})
endforeach()

# KLCStringChunkVst2 (cstring_chunk_fixture.cpp): reads its chunk as a C string.
add_library(fixture_vst2_KLCStringChunkVst2 MODULE
            "${CMAKE_CURRENT_SOURCE_DIR}/cstring_chunk_fixture.cpp")
kelvarine_warnings(fixture_vst2_KLCStringChunkVst2)
target_include_directories(fixture_vst2_KLCStringChunkVst2 PRIVATE "${CMAKE_SOURCE_DIR}")
kelvarine_plugin_bundle(fixture_vst2_KLCStringChunkVst2 NAME KLCStringChunkVst2 KIND vst
                        DIR "${KELVARINE_FIXTURE_DIR}")
add_dependencies(kelvarine_vst2_fixtures fixture_vst2_KLCStringChunkVst2)
