# How every module registers its tests and fuzz targets.
#
# voxa_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [INCLUDES ...]
#               [DEFINITIONS ...] [OPTIONS ...] [DEPENDS ...])
#   One GoogleTest executable NAME, each of its tests registered with CTest as
#   NAME.Suite.Case. A NAME ending in _threaded_test also gets the label
#   `threaded`, which the ThreadSanitizer run selects.
#
# voxa_add_tests(PREFIX P TESTS file... [COMMON file...] <as voxa_add_test>)
#   One executable per test file, named P followed by the file's name; COMMON
#   sources are compiled into each of them.
#
# voxa_add_sim_test(NAME TARGET program SCRIPT script [ARGS ...] [LABELS ...])
#   A test of the program against a running voxa-sim, which the shell script
#   starts: `sh script SIMULATOR ARGS... PROGRAM`. The simulator is always a
#   Linux program: on Windows the one VOXA_LINUX_SIM names, with the program
#   run through the emulator (Wine) beside it on the same machine.
#
# voxa_add_fuzz_targets(PREFIX P TARGETS file... [COMMON file...] [LIBS ...]
#                       [INCLUDES ...] [DEFINITIONS ...])
#   One libFuzzer executable per file, named P followed by the file's name.
#   A parser under test can be listed in COMMON so that the fuzzer sees its
#   coverage even where its library is not instrumented.

set(VOXA_TEST_LISTS SOURCES LIBS LABELS INCLUDES DEFINITIONS OPTIONS DEPENDS)

# Private include folders, compile definitions and compile options of a target.
function(voxa_target_settings target includes definitions options)
  if(includes)
    target_include_directories(${target} PRIVATE ${includes})
  endif()
  if(definitions)
    target_compile_definitions(${target} PRIVATE ${definitions})
  endif()
  if(options)
    target_compile_options(${target} PRIVATE ${options})
  endif()
endfunction()

function(voxa_add_sim_test name)
  cmake_parse_arguments(T "" "TARGET;SCRIPT" "ARGS;LABELS" ${ARGN})
  if(WIN32)
    set(simulator ${VOXA_LINUX_SIM})
    set(program ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${T_TARGET}>)
  else()
    set(simulator $<TARGET_FILE:voxa-sim>)
    set(program $<TARGET_FILE:${T_TARGET}>)
  endif()
  add_test(NAME ${name} COMMAND sh ${T_SCRIPT} ${simulator} ${T_ARGS} ${program})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 120)
endfunction()

function(voxa_add_test name)
  cmake_parse_arguments(T "" "" "${VOXA_TEST_LISTS}" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  voxa_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  voxa_target_settings(${name} "${T_INCLUDES}" "${T_DEFINITIONS}" "${T_OPTIONS}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)

  set(labels ${T_LABELS})
  if(name MATCHES "_threaded_test$" AND NOT "threaded" IN_LIST labels)
    list(APPEND labels threaded)
  endif()
  # Labels are set after discovery: a list passed through PROPERTIES above
  # would lose every label but the first.
  if(labels)
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
endfunction()

function(voxa_add_tests)
  cmake_parse_arguments(T "" "PREFIX" "TESTS;COMMON;${VOXA_TEST_LISTS}" ${ARGN})
  foreach(test_source IN LISTS T_TESTS)
    get_filename_component(test_name ${test_source} NAME_WE)
    voxa_add_test(${T_PREFIX}${test_name}
      SOURCES ${test_source} ${T_COMMON}
      LIBS ${T_LIBS} LABELS ${T_LABELS} INCLUDES ${T_INCLUDES}
      DEFINITIONS ${T_DEFINITIONS} OPTIONS ${T_OPTIONS} DEPENDS ${T_DEPENDS})
  endforeach()
endfunction()

function(voxa_add_fuzz_targets)
  cmake_parse_arguments(F "" "PREFIX" "TARGETS;COMMON;LIBS;INCLUDES;DEFINITIONS" ${ARGN})
  foreach(fuzz_source IN LISTS F_TARGETS)
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    set(target ${F_PREFIX}${fuzz_name})
    add_executable(${target} ${fuzz_source} ${F_COMMON})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    voxa_target_settings(${target} "${F_INCLUDES}" "${F_DEFINITIONS}" -fsanitize=fuzzer,address,undefined)
  endforeach()
endfunction()
