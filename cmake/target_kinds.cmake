# One function per kind of target, for CMakeLists.txt (included after the
# options, so that TARNHOOK_FUZZ, TARNHOOK_HOST_TESTS and TARNHOOK_TOOLS_LIB
# are set):
#   tarnhook_library        a static library of one folder of src/ or cmd/
#   tarnhook_unit_test      a GoogleTest program and its CTest tests
#   tarnhook_blackbox_test  a tests/test_*.py file as one CTest test
#   tarnhook_fuzz_target    a fuzz target, or the replay of its corpus
#   tarnhook_bench          a benchmark or driver program

# tarnhook_library(NAME [EXCLUDE_FROM_ALL] SOURCE... DEPENDS LIBRARY...): the
# static library NAME of one folder, standing on the DEPENDS (public).
function(tarnhook_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "" "DEPENDS")
  if(arg_EXCLUDE_FROM_ALL)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${arg_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  endif()
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS})
endfunction()

# tarnhook_unit_test(NAME SOURCE... DEPENDS LIBRARY... [SLOW FILTER]): the
# GoogleTest program NAME; its CTest names are the GoogleTest names. The tests
# that FILTER matches get the label "slow" (ctest -LE slow leaves them out)
# and 180 s.
function(tarnhook_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SLOW" "DEPENDS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_DEPENDS} GTest::gtest_main)
  if(arg_SLOW)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${arg_SLOW}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${arg_SLOW}"
                         PROPERTIES LABELS slow TIMEOUT 180)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# tarnhook_blackbox_test(FILE): the CTest test blackbox.NAME for FILE
# (tests/NAME.py), run by Debian's pytest against the built executable inside
# a private network namespace.
function(tarnhook_blackbox_test test_file)
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME blackbox.${test_name}
           COMMAND ${TARNHOOK_TOOLS_LIB}/netns_run.sh
                   /usr/bin/python3 -m pytest -q -p no:cacheprovider ${test_file}
                   --exe $<TARGET_FILE:tarnhook_win-acme>)
  set_tests_properties(blackbox.${test_name} PROPERTIES TIMEOUT 900
                       ENVIRONMENT "TARNHOOK_BUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# tarnhook_fuzz_target(NAME LIBRARY): fuzz/NAME_fuzzer.cc linked with LIBRARY.
# Under libFuzzer (the fuzz preset) the program NAME_fuzzer; in the host test
# build a replay of its seed corpus fuzz/corpus/NAME through
# fuzz/replay_main.cc, run as the test fuzz_replay.NAME. Not built for Windows.
function(tarnhook_fuzz_target name library)
  if(TARNHOOK_FUZZ)
    add_executable(${name}_fuzzer fuzz/${name}_fuzzer.cc)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  elseif(TARNHOOK_HOST_TESTS)
    add_executable(${name}_fuzzer fuzz/${name}_fuzzer.cc fuzz/replay_main.cc)
    add_test(NAME fuzz_replay.${name}
             COMMAND ${name}_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  else()
    return()
  endif()
  target_link_libraries(${name}_fuzzer PRIVATE ${library})
endfunction()

# tarnhook_bench(NAME SOURCE LIBRARY): the benchmark (or driver) program NAME,
# run by the scripts in bench/ and by the tests, never installed.
function(tarnhook_bench name source library)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${library})
endfunction()
