# Creates bin/ffmpeg, bin/ffprobe and bin/mplayer as links to the installed programs (when installed),
# at configure time and again at every build, so a program or test started from bin/ finds them
# beside itself.
set(SONVEXA_TOOL_DIR ${CMAKE_BINARY_DIR}/bin)
file(MAKE_DIRECTORY ${SONVEXA_TOOL_DIR})
foreach(tool ffmpeg ffprobe mplayer)
    find_program(SONVEXA_${tool}_PROGRAM ${tool} PATHS /usr/bin /usr/local/bin NO_CACHE)
    if(SONVEXA_${tool}_PROGRAM AND NOT EXISTS ${SONVEXA_TOOL_DIR}/${tool})
        file(CREATE_LINK ${SONVEXA_${tool}_PROGRAM} ${SONVEXA_TOOL_DIR}/${tool} SYMBOLIC)
    endif()
endforeach()
add_custom_target(tool_links ALL
    COMMAND ${CMAKE_COMMAND} -DDIR=${SONVEXA_TOOL_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/MakeToolLinks.cmake)
