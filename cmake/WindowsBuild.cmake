# What a Windows build (cmake/toolchains/mingw-w64.cmake) takes from the
# machine that builds it: GoogleTest built from Debian's googletest sources, and
# the folder of dependencies cross-built for Windows (scripts/test-windows.sh
# fills it; VOXA_WINDOWS_DEPS names it).
set(VOXA_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources to build the tests with")
set(VOXA_LINUX_SIM "${CMAKE_SOURCE_DIR}/build/windows-sim/sim/voxa-sim" CACHE FILEPATH
    "voxa-sim built for this Linux machine, for the Windows tests to reach over loopback TCP")
set(VOXA_WINDOWS_DEPS "${CMAKE_SOURCE_DIR}/build/windows-deps" CACHE PATH
    "Prefix of the dependencies cross-built for Windows (include/, lib/)")

if(VOXA_BUILD_TESTS)
  if(NOT EXISTS "${VOXA_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${VOXA_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${VOXA_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # Its build names the targets GTest::gtest, GTest::gtest_main and
  # GTest::gmock, as find_package(GTest) does on Linux.
endif()

# A library from VOXA_WINDOWS_DEPS as an imported target: header, then library.
function(voxa_windows_dependency target header library)
  find_path(${target}_INCLUDE_DIR ${header} PATHS "${VOXA_WINDOWS_DEPS}/include"
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(${target}_LIBRARY NAMES ${library} PATHS "${VOXA_WINDOWS_DEPS}/lib"
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${target}_INCLUDE_DIR OR NOT ${target}_LIBRARY)
    message(FATAL_ERROR "${library} for Windows not found in ${VOXA_WINDOWS_DEPS}: run scripts/test-windows.sh once")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${${target}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${${target}_INCLUDE_DIR}")
endfunction()

# Programs and DLLs side by side, as an installation has them: Windows finds a
# program's DLLs in its own folder (the field trace's among them).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
