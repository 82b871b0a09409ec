# Fills KelvarineManager.app/Contents/Resources (cmake -P): the logo, the symbol font, the
# back-end script and Runtime/ with each bundle of the build folder that exists now.
# Variables: BUNDLES RESOURCES SCRIPT LOGO SYMBOL_FONT.
file(MAKE_DIRECTORY "${RESOURCES}/Runtime" "${RESOURCES}/fonts")
file(COPY "${LOGO}" DESTINATION "${RESOURCES}")
if(EXISTS "${SYMBOL_FONT}")
    file(COPY "${SYMBOL_FONT}" DESTINATION "${RESOURCES}/fonts")
endif()
if(EXISTS "${SCRIPT}")
    file(COPY "${SCRIPT}" DESTINATION "${RESOURCES}")
else()
    file(REMOVE "${RESOURCES}/kelvarine_cli.py")
endif()

set(missing "")
foreach(name KelvarineHost.app KelvarineVst3Wrapper.vst3 KelvarineVst2Wrapper.vst
             KelvarineAUWrapper.component KelvarineRackVst2.vst KelvarineRackAU.component)
    file(REMOVE_RECURSE "${RESOURCES}/Runtime/${name}")
    if(EXISTS "${BUNDLES}/${name}")
        file(COPY "${BUNDLES}/${name}" DESTINATION "${RESOURCES}/Runtime")
    else()
        list(APPEND missing "${name}")
    endif()
endforeach()
if(missing)
    list(JOIN missing ", " missing)
    message(STATUS "KelvarineManager.app: not in this build, so not in Runtime/: ${missing}")
endif()
