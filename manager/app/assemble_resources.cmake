# Fills KelvarineManager.app/Contents/Resources (cmake -P): the logo, the symbol font, the
# back-end files (the contents of BACKEND: kelvarine_cli.py and its kelvarine_backend package)
# and Runtime/, each an exact copy of the build's.
# Variables: RUNTIME RESOURCES BACKEND LOGO SYMBOL_FONT.
file(MAKE_DIRECTORY "${RESOURCES}/fonts")
file(COPY "${LOGO}" DESTINATION "${RESOURCES}")
if(EXISTS "${SYMBOL_FONT}")
    file(COPY "${SYMBOL_FONT}" DESTINATION "${RESOURCES}/fonts")
endif()
file(REMOVE_RECURSE "${RESOURCES}/kelvarine_backend")
file(COPY "${BACKEND}/" DESTINATION "${RESOURCES}")
file(REMOVE_RECURSE "${RESOURCES}/Runtime")
if(IS_DIRECTORY "${RUNTIME}")
    file(COPY "${RUNTIME}" DESTINATION "${RESOURCES}")
endif()
