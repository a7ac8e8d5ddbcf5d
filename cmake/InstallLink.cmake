# Used by the install step: sonvexa_install_link(TARGET NAME) makes the symbolic link
# <DESTDIR><prefix>/NAME pointing at TARGET (absolute, or relative to the link's folder). An absolute
# TARGET in the same top-level folder as the link (/usr/bin/ffmpeg for /usr/lib/sonvexa/ffmpeg) is
# made relative, as Debian policy asks; one elsewhere stays absolute.
function(sonvexa_install_link target name)
    set(final "${CMAKE_INSTALL_PREFIX}/${name}")
    string(REGEX MATCH "^/[^/]+/" targetTop "${target}")
    string(REGEX MATCH "^/[^/]+/" linkTop "${final}")
    if(targetTop AND targetTop STREQUAL linkTop)
        get_filename_component(finalFolder "${final}" DIRECTORY)
        file(RELATIVE_PATH target "${finalFolder}" "${target}")
    endif()
    set(link "$ENV{DESTDIR}${final}")
    get_filename_component(folder "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    if(IS_SYMLINK "${link}" OR EXISTS "${link}")
        file(REMOVE "${link}")
    endif()
    message(STATUS "Installing: ${link} -> ${target}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
