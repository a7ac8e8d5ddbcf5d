# Used by the install step: sonvexa_install_link(TARGET NAME) makes the symbolic link
# <DESTDIR><prefix>/NAME pointing at TARGET (as given: absolute, or relative to the link's folder).
function(sonvexa_install_link target name)
    set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}")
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
