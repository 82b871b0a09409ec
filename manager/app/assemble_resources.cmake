# Fills KelvarineManager.app/Contents/Resources (cmake -P): the logo, the symbol font, the
# back-end script and Runtime/ as an exact copy of the build's Runtime folder.
# Variables: RUNTIME RESOURCES SCRIPT LOGO SYMBOL_FONT.
file(MAKE_DIRECTORY "${RESOURCES}/fonts")
file(COPY "${LOGO}" DESTINATION "${RESOURCES}")
if(EXISTS "${SYMBOL_FONT}")
    file(COPY "${SYMBOL_FONT}" DESTINATION "${RESOURCES}/fonts")
endif()
file(COPY "${SCRIPT}" DESTINATION "${RESOURCES}")
file(REMOVE_RECURSE "${RESOURCES}/Runtime")
if(IS_DIRECTORY "${RUNTIME}")
    file(COPY "${RUNTIME}" DESTINATION "${RESOURCES}")
endif()
