# Run by ctest before it runs the tests (ql_test_program under an emulator,
# and on the host with QL_TEST_BATCHES): lists a GoogleTest program's tests
# and writes one ctest test per suite, the suite's short tests run by one
# process, instead of one process per test. Under the emulator each process
# start translates the program's start-up (loader, libraries, static
# constructors, GoogleTest) anew, which over some 2,400 short tests costs
# minutes of CPU time; on the host a sanitized program's start and exit
# (the shadow memory, the globals' registration, the leak check's scan of
# the data) cost 0.1-0.2 CPU-s, a third of the host tests' time.
# Kept a test of its own, under its own name as gtest_discover_tests names it:
#   - a test whose name APART_MATCH matches (the host's real-time group,
#     which the Makefile selects by name),
#   - a test named in APART_LATER (waits on the clock: label arm_later) or
#     APART_ALONE (its threads' turns decide its result: label arm_alone),
#   - a test named in APART_HOST, or of a suite APART_HOST names as
#     "Suite.*", runs in no process at all (the emulated run leaves it to
#     the host's),
#   - a test that COSTS (lines "name runs seconds", the times of a CI run)
#     gives SHORT_SECONDS or more (label KEPT_LABEL), so the longest start
#     first and a batch holds only seconds of work; but not one of a suite
#     named in TOGETHER (whose tests share a run the suite sets up once: a
#     process of each one's own would repeat it).
# A batch is named after its program and suite (fm:Bs412) and runs the
# suite's other tests (--gtest_filter=Suite.*-kept tests); a failure prints
# GoogleTest's own report, which names every failed test.
cmake_minimum_required(VERSION 3.25)

function(ql_quote out)
  set(args "")
  foreach(arg ${ARGN})
    if(arg MATCHES "[^-./:a-zA-Z0-9_]")
      string(APPEND args " [==[${arg}]==]")
    else()
      string(APPEND args " ${arg}")
    endif()
  endforeach()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

function(ql_gtest_batches)
  if(NOT EXISTS "${TEST_EXECUTABLE}")
    message(FATAL_ERROR "no test program ${TEST_EXECUTABLE}")
  endif()
  execute_process(
    COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
  endif()

  set(costs "")
  if(EXISTS "${COSTS}")
    file(STRINGS "${COSTS}" cost_lines)
    foreach(line IN LISTS cost_lines)
      if(line MATCHES "^([^ ]+) [0-9]+ ([0-9.]+)$")
        set(test_name "${CMAKE_MATCH_1}")
        set(seconds "${CMAKE_MATCH_2}")
        # Whole seconds are enough to sort a test to one side.
        string(REGEX REPLACE "[.].*" "" seconds "${seconds}")
        if(seconds GREATER_EQUAL SHORT_SECONDS)
          list(APPEND costs "${test_name}")
        endif()
      endif()
    endforeach()
  endif()

  # A test's parameter text may hold the characters a list or a bracket
  # argument cannot: the lines are taken apart by hand.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "[" "<osb>" output "${output}")
  string(REPLACE "]" "<csb>" output "${output}")
  string(REPLACE "\n" ";" output "${output}")

  # Two programs may hold suites of one name: a batch is named after both,
  # "fm:Bs412" for the suite Bs412 of test_fm.
  get_filename_component(program "${TEST_EXECUTABLE}" NAME)
  string(REGEX REPLACE "^test_" "" program "${program}")
  set(script "")
  set(suite "")
  set(pretty_suite "")
  set(name_form "")
  set(kept "")
  set(batched 0)
  set(base_properties WORKING_DIRECTORY "${TEST_WORKING_DIR}" ${TEST_PROPERTIES})
  set(labels "")
  list(FIND TEST_PROPERTIES LABELS at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET TEST_PROPERTIES ${at} labels)
  endif()
  # A batch holds seconds of work, but .ci/run runs the batches at the
  # lowest priority beside the real-time group, then beside the sound group
  # and the long emulated tests: on two cores a batch started then gets
  # almost no CPU for half an hour, and one of a test's own time-out ended
  # there while its tests were waiting, not hanging. A batch has three.
  set(batch_properties ${base_properties})
  list(FIND batch_properties TIMEOUT at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET batch_properties ${at} timeout)
    list(REMOVE_AT batch_properties ${at})
    math(EXPR timeout "3 * ${timeout}")
    list(INSERT batch_properties ${at} ${timeout})
  endif()
  # Ends the batch of the suite read so far.
  macro(end_suite)
    if(batched GREATER 0)
      set(filter "${suite}.*")
      if(kept)
        list(JOIN kept ":" kept_text)
        string(APPEND filter "-${kept_text}")
      endif()
      ql_quote(command "${TEST_EXECUTABLE}" "--gtest_filter=${filter}" --gtest_also_run_disabled_tests)
      ql_quote(properties ${batch_properties})
      set(batch "${program}:${suite}")
      string(APPEND script "add_test([==[${batch}]==] ${TEST_EXECUTOR}${command})\n"
                           "set_tests_properties([==[${batch}]==] PROPERTIES${properties})\n")
    endif()
    set(kept "")
    set(batched 0)
  endmacro()

  foreach(line IN LISTS output)
    if(line STREQUAL "" OR line MATCHES "^Running main")
      continue()
    endif()
    if(NOT line MATCHES "^  ")
      end_suite()
      string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
      if(line MATCHES "#")
        string(REGEX REPLACE "/.*" "" pretty_suite "${line}")
        string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "\\1" type_parameter "${line}")
        set(name_form "@pretty_suite@.@pretty_test@<@type_parameter@>")
      else()
        set(pretty_suite "${suite}")
        set(name_form "@pretty_suite@.@pretty_test@")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
      continue()
    endif()
    string(STRIP "${line}" test)
    if(test MATCHES "#")
      string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" pretty_test "${test}")
    else()
      string(REGEX REPLACE " +#.*" "" pretty_test "${test}")
    endif()
    string(REGEX REPLACE "^DISABLED_" "" pretty_test "${pretty_test}")
    string(REGEX REPLACE " +#.*" "" test "${test}")
    string(CONFIGURE "${name_form}" name)
    string(REPLACE "<osb>" "[" name "${name}")
    string(REPLACE "<csb>" "]" name "${name}")
    set(label "")
    set(apart 0)
    # Left to the host run: out of the batch, and no test of its own.
    if(name IN_LIST APART_HOST OR "${pretty_suite}.*" IN_LIST APART_HOST)
      list(APPEND kept "${suite}.${test}")
      continue()
    endif()
    if(name IN_LIST APART_ALONE)
      set(label arm_alone)
      set(apart 1)
    elseif(name IN_LIST APART_LATER OR (name IN_LIST costs AND NOT pretty_suite IN_LIST TOGETHER))
      set(label "${KEPT_LABEL}")
      set(apart 1)
    elseif(NOT APART_MATCH STREQUAL "" AND name MATCHES "${APART_MATCH}")
      set(apart 1)
    endif()
    if(NOT apart)
      math(EXPR batched "${batched} + 1")
      continue()
    endif()
    list(APPEND kept "${suite}.${test}")
    ql_quote(command "${TEST_EXECUTABLE}" "--gtest_filter=${suite}.${test}" --gtest_also_run_disabled_tests)
    ql_quote(properties ${base_properties} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    string(APPEND script "add_test([==[${name}]==] ${TEST_EXECUTOR}${command})\n"
                         "set_tests_properties([==[${name}]==] PROPERTIES${properties})\n")
    # The label goes beside the folder's: ctest -L takes both apart.
    if(NOT label STREQUAL "")
      string(APPEND script
             "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels};${label}]==])\n")
    endif()
  endforeach()
  end_suite()
  file(WRITE "${CTEST_FILE}" "${script}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  ql_gtest_batches()
endif()
