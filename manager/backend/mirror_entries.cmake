# cmake -DSOURCE_DIR=<folder> -DDEST_DIR=<folder> -DNAMES=<entry|...> -DWHAT=<name of DEST_DIR>
#       [-DREQUIRED=ON] -P this
# Mirrors each named entry (a bundle, a folder or a file) of SOURCE_DIR into DEST_DIR: only
# changed files are copied, files the entry no longer has are removed, and the copy of an
# entry that SOURCE_DIR lacks is removed (an error with REQUIRED). Python byte-code caches are
# never copied.
file(MAKE_DIRECTORY "${DEST_DIR}")
string(REPLACE "|" ";" NAMES "${NAMES}")
set(missing "")
foreach(name IN LISTS NAMES)
    set(src "${SOURCE_DIR}/${name}")
    set(dst "${DEST_DIR}/${name}")
    if(NOT EXISTS "${src}")
        file(REMOVE_RECURSE "${dst}")
        list(APPEND missing "${name}")
        continue()
    endif()
    file(COPY "${src}" DESTINATION "${DEST_DIR}" PATTERN "__pycache__" EXCLUDE)
    file(GLOB_RECURSE copied LIST_DIRECTORIES false RELATIVE "${dst}" "${dst}/*")
    foreach(rel IN LISTS copied)
        if(NOT EXISTS "${src}/${rel}" AND NOT IS_SYMLINK "${src}/${rel}")
            file(REMOVE "${dst}/${rel}")
        endif()
    endforeach()
endforeach()
if(missing)
    string(REPLACE ";" ", " missing "${missing}")
    if(REQUIRED)
        message(FATAL_ERROR "${WHAT}: ${SOURCE_DIR} has no ${missing}")
    endif()
    message(STATUS "${WHAT} without: ${missing} (not built)")
endif()
