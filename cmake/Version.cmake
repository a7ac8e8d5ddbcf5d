# The version both programs print comes from project(): one place to change it.
set(SONVEXA_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/SonvexaVersion.h.in ${SONVEXA_VERSION_DIR}/SonvexaVersion.h @ONLY)
add_library(sonvexa_version INTERFACE)
target_include_directories(sonvexa_version INTERFACE ${SONVEXA_VERSION_DIR})
