# Build helpers shared by every folder: warnings, sanitizers, bundle layouts and test folders.

set(KELVARINE_BUNDLE_DIR "${CMAKE_BINARY_DIR}/bundles")
set(KELVARINE_FIXTURE_DIR "${CMAKE_BINARY_DIR}/fixtures")
file(MAKE_DIRECTORY "${KELVARINE_BUNDLE_DIR}" "${KELVARINE_FIXTURE_DIR}")
# The manager's back end as the build assembles it (manager/backend), for whatever ships or
# runs it: KELVARINE_BACKEND_DIR holds the back-end files, kelvarine_cli.py with its
# kelvarine_backend package (target kelvarine_backend; KELVARINE_CLI_SCRIPT is the script), and
# KELVARINE_RUNTIME_DIR the Runtime folder it installs from (target kelvarine_runtime).
set(KELVARINE_BACKEND_DIR "${CMAKE_BINARY_DIR}/backend")
set(KELVARINE_CLI_SCRIPT "${KELVARINE_BACKEND_DIR}/kelvarine_cli.py")
set(KELVARINE_RUNTIME_DIR "${KELVARINE_BUNDLE_DIR}/Runtime")

# KELVARINE_LINKER: the linker the compiler drives (-fuse-ld=<name>: lld or gold; empty, the
# compiler's default). The test command links with lld: the sanitized images are large and
# many, and lld links them several times faster than the default linker.
set(KELVARINE_LINKER "" CACHE STRING "Linker to use (-fuse-ld=<name>, e.g. lld); empty: default")
if(KELVARINE_LINKER)
    add_link_options("-fuse-ld=${KELVARINE_LINKER}")
endif()

# The instrumented builds (sanitizers, fuzzing) are for finding faults: they optimise lightly and
# keep line tables only, which halves their build time and disk and still gives every report its
# file and line.
if(KELVARINE_SANITIZE OR KELVARINE_TSAN OR KELVARINE_FUZZ)
    add_compile_options(-O1 -g1)
endif()
if(KELVARINE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(KELVARINE_TSAN)
    if(KELVARINE_SANITIZE OR KELVARINE_FUZZ)
        message(FATAL_ERROR "KELVARINE_TSAN cannot be combined with KELVARINE_SANITIZE or KELVARINE_FUZZ")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
if(KELVARINE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KELVARINE_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Our own warning set; third-party code does not get it.
function(kelvarine_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()

# Shared objects must resolve every symbol at link time (not with sanitizers, whose runtime
# the executable provides).
function(kelvarine_no_undefined target)
    if(NOT KELVARINE_SANITIZE AND NOT KELVARINE_FUZZ AND NOT KELVARINE_TSAN)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

# Copies the platform library into <bundle>/Contents/Frameworks next to a bundle's binary.
function(_kelvarine_copy_platform target bundle)
    add_dependencies(${target} kelvarine_platform)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Frameworks"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvarine_platform>
                "${bundle}/Contents/Frameworks/"
        VERBATIM)
endfunction()

# Copies plist (when given) to <bundle>/Contents/Info.plist after the target is built.
function(_kelvarine_copy_info_plist target bundle plist)
    if(plist)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different "${plist}"
                    "${bundle}/Contents/Info.plist"
            VERBATIM)
    endif()
endfunction()

# kelvarine_app_bundle(<target> NAME <name> [DIR <parent folder>] [INFO_PLIST <file>])
# Lays an executable out as <DIR>/<name>.app/Contents/MacOS/<name>, with the platform
# library in Contents/Frameworks and found through RPATH $ORIGIN/../Frameworks. INFO_PLIST is
# copied to Contents/Info.plist.
function(kelvarine_app_bundle target)
    cmake_parse_arguments(A "" "NAME;DIR;INFO_PLIST" "" ${ARGN})
    if(NOT A_DIR)
        set(A_DIR "${KELVARINE_BUNDLE_DIR}")
    endif()
    set(bundle "${A_DIR}/${A_NAME}.app")
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME "${A_NAME}"
        RUNTIME_OUTPUT_DIRECTORY "${bundle}/Contents/MacOS"
        BUILD_RPATH "$ORIGIN/../Frameworks"
        INSTALL_RPATH "$ORIGIN/../Frameworks"
        BUILD_WITH_INSTALL_RPATH ON)
    _kelvarine_copy_platform(${target} "${bundle}")
    _kelvarine_copy_info_plist(${target} "${bundle}" "${A_INFO_PLIST}")
    set_property(TARGET ${target} PROPERTY KELVARINE_BUNDLE "${bundle}")
endfunction()

# kelvarine_plugin_bundle(<target> NAME <name> KIND <vst3|vst|component>
#                         [DIR <parent folder>] [INFO_PLIST <file>] [PLATFORM]
#                         [LINUX_VST2_ENTRY])
# Lays a MODULE library out as a plug-in bundle:
#   vst3:      <name>.vst3/Contents/x86_64-linux/<name>.so
#   vst:       <name>.vst/Contents/MacOS/<name>
#   component: <name>.component/Contents/MacOS/<name>
# INFO_PLIST is copied to Contents/Info.plist; PLATFORM also copies the platform library
# into Contents/Frameworks (for plug-ins that link it). LINUX_VST2_ENTRY (vst) adds the entry
# a Linux VST 2 host finds when it looks for *.so files: Contents/x86_64-linux/<name>.so, a
# link to the executable (kelvarine_linux_vst2_entry).
function(kelvarine_plugin_bundle target)
    cmake_parse_arguments(A "PLATFORM;LINUX_VST2_ENTRY" "NAME;KIND;DIR;INFO_PLIST" "" ${ARGN})
    if(NOT A_DIR)
        set(A_DIR "${KELVARINE_BUNDLE_DIR}")
    endif()
    set(bundle "${A_DIR}/${A_NAME}.${A_KIND}")
    if(A_KIND STREQUAL "vst3")
        set(bin_dir "${bundle}/Contents/x86_64-linux")
        set(suffix ".so")
    else()
        set(bin_dir "${bundle}/Contents/MacOS")
        set(suffix "")
    endif()
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME "${A_NAME}"
        PREFIX ""
        SUFFIX "${suffix}"
        LIBRARY_OUTPUT_DIRECTORY "${bin_dir}"
        BUILD_RPATH "$ORIGIN/../Frameworks"
        INSTALL_RPATH "$ORIGIN/../Frameworks"
        BUILD_WITH_INSTALL_RPATH ON)
    kelvarine_no_undefined(${target})
    _kelvarine_copy_info_plist(${target} "${bundle}" "${A_INFO_PLIST}")
    if(A_PLATFORM)
        _kelvarine_copy_platform(${target} "${bundle}")
    endif()
    if(A_LINUX_VST2_ENTRY)
        kelvarine_linux_vst2_entry(${target} "${bundle}" "${A_NAME}")
    endif()
    set_property(TARGET ${target} PROPERTY KELVARINE_BUNDLE "${bundle}")
endfunction()

# kelvarine_linux_vst2_entry(<target> <bundle> <executable name>)
# After <target> builds: <bundle>/Contents/x86_64-linux/<executable name>.so, a relative link to
# Contents/MacOS/<executable name>. Linux VST 2 hosts load plug-ins from *.so files; through
# the link they load the bundle's own executable, which finds its bundle (and the platform
# library at $ORIGIN/../Frameworks) from either folder. The back end renames the link after
# the wrapper as it renames a VST 3 module.
function(kelvarine_linux_vst2_entry target bundle name)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/x86_64-linux"
        COMMAND ${CMAKE_COMMAND} -E create_symlink "../MacOS/${name}"
                "${bundle}/Contents/x86_64-linux/${name}.so"
        VERBATIM)
endfunction()

# kelvarine_test_dir([LIBS <libs>...])
# Every <stem>_test.cpp of the calling folder becomes one GoogleTest executable
# test_<folder>_<stem>, linked with the core, the platform library and the given libs.
# Each *.cmake file of the folder is included afterwards (extra targets, fixtures, links).
# The tests carry the label of their top folder under tests/ (core, platform, host, ...), and
# the target kelvarine_tests_<top> builds every test executable of that top folder.
function(kelvarine_test_dir)
    cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REPLACE "/" "_" prefix "${rel}")
    string(REGEX REPLACE "/.*" "" top "${rel}")
    if(NOT TARGET kelvarine_tests_${top})
        add_custom_target(kelvarine_tests_${top})
    endif()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
    foreach(src IN LISTS sources)
        get_filename_component(stem "${src}" NAME_WE)
        set(t "test_${prefix}_${stem}")
        add_executable(${t} "${src}")
        kelvarine_warnings(${t})
        target_link_libraries(${t} PRIVATE kelvarine_test_support ${A_LIBS}
                              GTest::gtest GTest::gmock GTest::gtest_main)
        if(TARGET kelvarine_test_pch)
            target_precompile_headers(${t} REUSE_FROM kelvarine_test_pch)
        endif()
        gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST
                             PROPERTIES TIMEOUT 300 LABELS ${top}
                             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        add_dependencies(kelvarine_tests_${top} ${t})
    endforeach()
    file(GLOB fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
    foreach(f IN LISTS fragments)
        include("${f}")
    endforeach()
endfunction()

# Adds every immediate subfolder of the calling folder that holds a CMakeLists.txt.
function(kelvarine_add_subdirs)
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
            add_subdirectory("${child}")
        endif()
    endforeach()
endfunction()
