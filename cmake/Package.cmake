# `cpack -G DEB` in the build folder: sonvexa_<version>_<arch>.deb, installed under /usr.
# Library dependencies are computed by dpkg-shlibdeps; the external programs the application runs
# are not linked, so they are declared by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonvexa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sonvexa")
set(SONVEXA_PACKAGE_MAINTAINER "Sonvexa developers <maintainers@sonvexa.org>"
    CACHE STRING "Maintainer field of the Debian package (name <address>)")
# Build folders configured before the project had an address keep the old local one in their cache.
if(SONVEXA_PACKAGE_MAINTAINER STREQUAL "Sonvexa developers <sonvexa@localhost>")
    set(SONVEXA_PACKAGE_MAINTAINER "Sonvexa developers <maintainers@sonvexa.org>"
        CACHE STRING "Maintainer field of the Debian package (name <address>)" FORCE)
endif()
set(CPACK_PACKAGE_CONTACT "${SONVEXA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "binaural headphone sound from surround audio")
# CPack puts the summary first and indents the body itself.
set(CPACK_PACKAGE_DESCRIPTION "Sonvexa turns audio of two to six channels (dts, ac3, mlp, wav, flac, mp3,
opus, ogg, aac, the audio of mp4, webm, iso and vob files) into binaural stereo
for headphones with its own HRTF model, folds 5.1 to stereo for loudspeakers,
runs ffmpeg's sofalizer with a SOFA file, extracts audio tracks from DVDs and
media files, and lets you tune and test a personal HRTF by ear.

This package holds the GTK desktop program sonvexa and the headless batch
converter sonvexa-convert.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, mplayer, pulseaudio-utils")
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# The package's own documentation, as Debian keeps it: the copyright file, and the changelog of
# this native package compressed. The changelog's entries name the maintainer above.
set(SONVEXA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/sonvexa)
configure_file(${SONVEXA_PACKAGING_SOURCE}/changelog.in ${SONVEXA_PACKAGING_BINARY}/changelog @ONLY)
add_custom_command(OUTPUT ${SONVEXA_PACKAGING_BINARY}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SONVEXA_PACKAGING_BINARY}/doc
    COMMAND ${CMAKE_COMMAND} -E copy ${SONVEXA_PACKAGING_BINARY}/changelog ${SONVEXA_PACKAGING_BINARY}/doc/changelog
    COMMAND gzip -9nf ${SONVEXA_PACKAGING_BINARY}/doc/changelog
    DEPENDS ${SONVEXA_PACKAGING_BINARY}/changelog
    COMMENT "Compressing the changelog")
add_custom_target(packaging_doc ALL DEPENDS ${SONVEXA_PACKAGING_BINARY}/doc/changelog.gz)
install(FILES ${SONVEXA_PACKAGING_SOURCE}/copyright ${SONVEXA_PACKAGING_BINARY}/doc/changelog.gz
        DESTINATION ${SONVEXA_DOC_DIR})
