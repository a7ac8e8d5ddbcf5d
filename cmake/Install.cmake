# What `cmake --install` lays out under the prefix:
#   lib/sonvexa/sonvexa, lib/sonvexa/sonvexa-convert   the programs
#   lib/sonvexa/ffmpeg, ffprobe, mplayer               links to the system's tools: the programs
#                                                      look for them only beside their own file
#   bin/sonvexa, bin/sonvexa-convert                   relative links to the programs
#   share/applications/sonvexa.desktop, share/icons/hicolor/.../sonvexa.*, share/man/man1/*.1.gz
#   share/metainfo/org.sonvexa.sonvexa.metainfo.xml     AppStream metadata for software centres
#   share/doc/sonvexa/copyright, share/doc/sonvexa/changelog.gz   (cmake/Package.cmake)
# A program started through bin/ still finds its tools: it resolves /proc/self/exe, which names the
# real file in lib/sonvexa, not the link it was started through.
include(GNUInstallDirs)

set(SONVEXA_INSTALL_PROGRAM_DIR lib/sonvexa)
set(SONVEXA_FFMPEG_LINK_TARGET /usr/bin/ffmpeg CACHE STRING "Where the installed lib/sonvexa/ffmpeg link points")
set(SONVEXA_FFPROBE_LINK_TARGET /usr/bin/ffprobe CACHE STRING "Where the installed lib/sonvexa/ffprobe link points")
set(SONVEXA_MPLAYER_LINK_TARGET /usr/bin/mplayer CACHE STRING "Where the installed lib/sonvexa/mplayer link points")

set(SONVEXA_PACKAGING_SOURCE ${PROJECT_SOURCE_DIR}/packaging)
set(SONVEXA_PACKAGING_BINARY ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${SONVEXA_PACKAGING_BINARY})

# Icon: the SVG is the source; the fixed sizes menus ask for are drawn from it.
set(SONVEXA_ICONS)
if(TARGET sonvexa)
    find_program(SONVEXA_RSVG_CONVERT rsvg-convert)
    if(SONVEXA_RSVG_CONVERT)
        foreach(size 48 256)
            set(png ${SONVEXA_PACKAGING_BINARY}/icons/${size}x${size}/sonvexa.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${SONVEXA_PACKAGING_BINARY}/icons/${size}x${size}
                COMMAND ${SONVEXA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${SONVEXA_PACKAGING_SOURCE}/sonvexa.svg
                DEPENDS ${SONVEXA_PACKAGING_SOURCE}/sonvexa.svg
                COMMENT "Drawing the ${size} px icon")
            list(APPEND SONVEXA_ICONS ${png})
            install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        endforeach()
    else()
        message(WARNING "rsvg-convert not found: only the scalable icon is installed")
    endif()
endif()

# Manual pages: the version is filled in from project(), then compressed as Debian keeps them.
set(SONVEXA_MAN_PAGES)
set(SONVEXA_MAN_SOURCES sonvexa-convert)
if(TARGET sonvexa)
    list(APPEND SONVEXA_MAN_SOURCES sonvexa)
endif()
foreach(page ${SONVEXA_MAN_SOURCES})
    configure_file(${SONVEXA_PACKAGING_SOURCE}/${page}.1.in ${SONVEXA_PACKAGING_BINARY}/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${SONVEXA_PACKAGING_BINARY}/man/${page}.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SONVEXA_PACKAGING_BINARY}/man
        COMMAND ${CMAKE_COMMAND} -E copy ${SONVEXA_PACKAGING_BINARY}/${page}.1 ${SONVEXA_PACKAGING_BINARY}/man/${page}.1
        COMMAND gzip -9nf ${SONVEXA_PACKAGING_BINARY}/man/${page}.1
        DEPENDS ${SONVEXA_PACKAGING_BINARY}/${page}.1
        COMMENT "Compressing the manual page ${page}(1)")
    list(APPEND SONVEXA_MAN_PAGES ${SONVEXA_PACKAGING_BINARY}/man/${page}.1.gz)
endforeach()

add_custom_target(packaging_files ALL DEPENDS ${SONVEXA_MAN_PAGES} ${SONVEXA_ICONS})

set(SONVEXA_INSTALLED_PROGRAMS sonvexa-convert)
if(TARGET sonvexa)
    list(APPEND SONVEXA_INSTALLED_PROGRAMS sonvexa)
endif()
install(TARGETS ${SONVEXA_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${SONVEXA_INSTALL_PROGRAM_DIR})

# Links are made at install time (under DESTDIR, as CPack stages them); a tool that is not installed
# yet still gets its link, which works once the tool is there.
install(CODE "
include(\"${CMAKE_CURRENT_LIST_DIR}/InstallLink.cmake\")
sonvexa_install_link(\"${SONVEXA_FFMPEG_LINK_TARGET}\" \"${SONVEXA_INSTALL_PROGRAM_DIR}/ffmpeg\")
sonvexa_install_link(\"${SONVEXA_FFPROBE_LINK_TARGET}\" \"${SONVEXA_INSTALL_PROGRAM_DIR}/ffprobe\")
sonvexa_install_link(\"${SONVEXA_MPLAYER_LINK_TARGET}\" \"${SONVEXA_INSTALL_PROGRAM_DIR}/mplayer\")
foreach(program ${SONVEXA_INSTALLED_PROGRAMS})
    sonvexa_install_link(\"../${SONVEXA_INSTALL_PROGRAM_DIR}/\${program}\" \"${CMAKE_INSTALL_BINDIR}/\${program}\")
endforeach()
")

if(TARGET sonvexa)
    install(FILES ${SONVEXA_PACKAGING_SOURCE}/sonvexa.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${SONVEXA_PACKAGING_SOURCE}/sonvexa.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${SONVEXA_PACKAGING_SOURCE}/org.sonvexa.sonvexa.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
install(FILES ${SONVEXA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
