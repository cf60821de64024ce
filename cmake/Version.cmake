# The product's one version number is the project's VERSION. Programs that show
# it link voxa_version and include "voxa/version.h" (VOXA_VERSION, a string).
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/voxa/version.h @ONLY)
add_library(voxa_version INTERFACE)
target_include_directories(voxa_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
