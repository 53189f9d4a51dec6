# ql_unity(<target> <batch size> <source>...): compiles <batch size> of the
# target's units as one (CMake's unity build): each unit otherwise parses
# the same headers, or loads the same precompiled header, and generates the
# same inline code again. The units that see the X11 headers (whose macros,
# such as None and Status, would leak into the units after them) compile
# alone.
function(ql_unity target batch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    file(STRINGS ${path} x11_includes REGEX "#include [<\"](X11/|gui/window/(clipboard|main_window|top_window|view_services)\\.h|(gui/)?(xvfb|x_error)_fixture\\.h)")
    if(x11_includes)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# ql_library(<folder> [UNITY] [DEPENDS <folder>...] [LIBS <target>...])
# One static library per folder under src/, named ql_<folder>, from every
# .cpp below it. DEPENDS names exactly the libraries it uses, all of them in
# lower layers (tools/check_layers.py holds the order and the build tests
# check it), so the libraries link in one direction without a rescan. A folder with no sources yet is an interface library so
# that its dependents already link against it.
function(ql_library folder)
  cmake_parse_arguments(ARG "UNITY" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(deps)
  foreach(dep IN LISTS ARG_DEPENDS)
    list(APPEND deps ql_${dep})
  endforeach()
  if(sources)
    add_library(ql_${folder} STATIC ${sources})
    target_include_directories(ql_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src
                                                 ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(ql_${folder} PUBLIC ${deps} ${ARG_LIBS} Threads::Threads)
    # UNITY: a library of many light units (QL_LIBRARY_UNITY, the CI presets:
    # units per batch); the libraries of heavy kernels keep a unit each.
    if(ARG_UNITY AND QL_LIBRARY_UNITY)
      ql_unity(ql_${folder} ${QL_LIBRARY_UNITY} ${sources})
    endif()
  else()
    add_library(ql_${folder} INTERFACE)
    target_include_directories(ql_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src
                                                    ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(ql_${folder} INTERFACE ${deps} ${ARG_LIBS} Threads::Threads)
  endif()
endfunction()

# ql_append_source_flags(<paths_var> <flags> <source>...): appends the
# command-line flags to each source's own compile options and returns the
# sources' absolute paths (the form a source property needs from any folder).
function(ql_append_source_flags paths_var flags)
  separate_arguments(options UNIX_COMMAND "${flags}")
  set(paths)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    list(APPEND paths ${path})
  endforeach()
  set_property(SOURCE ${paths} APPEND PROPERTY COMPILE_OPTIONS ${options})
  set(${paths_var} ${paths} PARENT_SCOPE)
endfunction()

# ql_block_kernels(<source>...): units of the current folder's library that
# only the processing of audio blocks runs (the gain kernels' instance
# tables, the transform forms), compiled with QL_BLOCK_KERNEL_FLAGS. The
# fuzz preset's programs feed parsers and the settings model, never a
# block of audio (no input of theirs reached a function of these units,
# nor did the model's start-up), so there these units never run: without
# sanitizer checks and coverage counters and at -O0 they compile in a
# fraction of the time (a B-E members unit 19.1 -> 4.1 CPU-s with clang
# uninstrumented at -O1, 0.9 at -O0; the plain real transform 5.3 -> 0.7).
function(ql_block_kernels)
  if(NOT QL_BLOCK_KERNEL_FLAGS)
    return()
  endif()
  ql_append_source_flags(paths "${QL_BLOCK_KERNEL_FLAGS}" ${ARGN})
endfunction()

# ql_unchecked_kernels(<folder> [REFERENCE_COPY] <source>...): leaf kernels of library
# ql_<folder> that the test preset (QL_KERNEL_UNIT_FLAGS: no sanitizer
# instrumentation) compiles without the sanitizers' checks. Under the address
# sanitizer a vector kernel pays a shadow check on every load and store and
# keeps its vectors in large stack frames: the FFT forms were about half of
# the whole program's time in the sound cases and the window tests. The
# sanitizers add checks and change no arithmetic (-ffp-contract=off either
# way), so the program's bits stay. The kernels' own test program
# (test_<folder>) links a copy of these units compiled as every other unit
# is, so the kernels themselves are still checked by the sanitizers there.
# <folder> names that program: a kernel whose tests live in another folder's
# program than its library's names that folder.
# With REFERENCE_COPY first, the checked copy compiles with
# QL_REFERENCE_UNIT_FLAGS (the test preset: -O0), for kernels whose own
# tests are short enough at that level.
function(ql_unchecked_kernels folder)
  if(NOT QL_KERNEL_UNIT_FLAGS)
    return()
  endif()
  set(sources ${ARGN})
  if(ARGV1 STREQUAL "REFERENCE_COPY")
    list(REMOVE_AT sources 0)
    set_property(GLOBAL PROPERTY QL_CHECKED_KERNELS_REFERENCE_${folder} ON)
  endif()
  ql_append_source_flags(paths "${QL_KERNEL_UNIT_FLAGS}" ${sources})
  set_property(GLOBAL APPEND PROPERTY QL_CHECKED_KERNELS_${folder} ${paths})
endfunction()

# ql_link_checked_kernels(<target> <folder>): the checked copy of
# ql_<folder>'s unchecked kernels (above) into <target>. Source properties
# belong to the folder that sets them, so the copy, made here, is compiled
# with the build's own flags; its objects come before the library on the
# link line, so the library's unchecked units are never taken.
function(ql_link_checked_kernels target folder)
  get_property(sources GLOBAL PROPERTY QL_CHECKED_KERNELS_${folder})
  if(NOT sources)
    return()
  endif()
  if(NOT TARGET ql_${folder}_checked_kernels)
    add_library(ql_${folder}_checked_kernels OBJECT ${sources})
    target_link_libraries(ql_${folder}_checked_kernels PRIVATE ql_${folder})
    # Only the kernels' own tests run the copy: at -O0
    # (QL_REFERENCE_UNIT_FLAGS, REFERENCE_COPY) the FFT forms' four copies
    # compile in 30 CPU-s where -O1 took 146 under the sanitizers, for the
    # same bits and every access still checked, and tests/dsp takes 5 CPU-s
    # longer (the clipper's copies would save 8 CPU-s of compiling and cost
    # its tests 46).
    get_property(reference GLOBAL PROPERTY QL_CHECKED_KERNELS_REFERENCE_${folder})
    if(reference AND QL_REFERENCE_UNIT_FLAGS)
      separate_arguments(reference_flags UNIX_COMMAND "${QL_REFERENCE_UNIT_FLAGS}")
      target_compile_options(ql_${folder}_checked_kernels PRIVATE ${reference_flags})
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ql_${folder}_checked_kernels)
endfunction()

# ql_tests(<folder> [LIBS <target>...] [EXCLUDE <subfolder>...] [PCH <header>...]
#          [UNITY <batch size>])
# One GoogleTest program per folder under tests/, from every .cpp in it;
# each test carries the folder name as its ctest label (ctest -L <folder>).
# The program links its own folder's library (with what that depends on)
# and any LIBS named, so one unfinished folder does not stop another's tests.
# EXCLUDE leaves subfolders (or files) out that form programs of their own.
function(ql_tests folder)
  cmake_parse_arguments(ARG "" "UNITY" "LIBS;EXCLUDE;PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}(/|$)")
  endforeach()
  ql_test_program(${folder} ${folder} ${folder} SOURCES ${sources} LIBS ${ARG_LIBS} PCH ${ARG_PCH}
                  UNITY ${ARG_UNITY})
endfunction()

# GoogleTest and the standard headers it includes itself: precompiling them
# changes no unit's meaning, only the order in which they are read.
set(QL_TEST_PCH_HEADERS <gtest/gtest.h> <array> <atomic> <cstdint> <cstdio> <functional> <memory>
    <string> <vector>)

# ql_reaches(<out> <target> <wanted>): whether <target> links <wanted>, itself
# or through the libraries it links.
function(ql_reaches out target wanted)
  set(${out} FALSE PARENT_SCOPE)
  if(target STREQUAL wanted)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT links)
    return()
  endif()
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    ql_reaches(found "${link}" ${wanted})
    if(found)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# ql_shared_test_pch(<out> <library>...): the object library whose
# precompiled header (QL_TEST_PCH_HEADERS) a test program over <library>...
# reuses, named in <out>. A precompiled header serves only units compiled
# with the flags it was made with: both owners take the test units' flags
# (QL_TEST_UNIT_FLAGS) and GoogleTest's usage requirements, as every test
# program does, and ql_test_pch_threads PortAudio's -pthread too (which
# defines _REENTRANT), which the programs over ql_audio_io and the
# libraries above it are compiled with. The programs' own definitions (their
# data folders) appear in no header of it.
function(ql_shared_test_pch out)
  set(owner ql_test_pch)
  foreach(library IN LISTS ARGN)
    ql_reaches(threads ${library} PkgConfig::PORTAUDIO)
    if(threads)
      set(owner ql_test_pch_threads)
      break()
    endif()
  endforeach()
  set(${out} ${owner} PARENT_SCOPE)
  if(TARGET ${owner})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/tests/${owner}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The owner of test programs' shared precompiled header.\n")
  add_library(${owner} OBJECT ${source})
  target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
  if(owner STREQUAL ql_test_pch_threads)
    target_link_libraries(${owner} PRIVATE PkgConfig::PORTAUDIO)
  endif()
  target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(QL_TEST_UNIT_FLAGS)
    separate_arguments(unit_flags UNIX_COMMAND "${QL_TEST_UNIT_FLAGS}")
    target_compile_options(${owner} PRIVATE ${unit_flags})
  endif()
  target_precompile_headers(${owner} PRIVATE ${QL_TEST_PCH_HEADERS})
endfunction()

# ql_emulated_units(<list variable>): drops from the list the test units
# whose every test the emulated run leaves to the host
# (tests/costs/arm_host_only.txt, QL_ARM_HOST_TESTS): the ARM build would
# compile them only for the batches to filter their tests out again. A unit
# is dropped only when each of its tests is declared on a line of its own
# as TEST(Suite, Name) or TEST_F(Suite, Name) and each is on the list by
# name or by "Suite.*"; one with any other declaration (parameterised or
# typed tests, a macro that declares tests) stays, whatever it holds.
function(ql_emulated_units var)
  set(kept "")
  foreach(source IN LISTS ${var})
    set(host_only FALSE)
    if(source MATCHES "\\.cpp$" AND EXISTS "${source}")
      file(STRINGS "${source}" declared REGEX "^[A-Z_]*TEST[A-Z_]*\\(|^#define.*TEST")
      if(declared)
        set(host_only TRUE)
        foreach(line IN LISTS declared)
          if(NOT line MATCHES "^TEST(_F)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
            set(host_only FALSE)
            break()
          endif()
          set(suite "${CMAKE_MATCH_2}")
          set(test "${CMAKE_MATCH_3}")
          string(REGEX REPLACE "^DISABLED_" "" suite "${suite}")
          string(REGEX REPLACE "^DISABLED_" "" test "${test}")
          if(NOT "${suite}.${test}" IN_LIST QL_ARM_HOST_TESTS AND NOT "${suite}.*" IN_LIST QL_ARM_HOST_TESTS)
            set(host_only FALSE)
            break()
          endif()
        endforeach()
      endif()
    endif()
    if(NOT host_only)
      list(APPEND kept "${source}")
    endif()
  endforeach()
  set(${var} "${kept}" PARENT_SCOPE)
endfunction()

# ql_test_program(<name> <library folder> <label> SOURCES <file>... [LIBS <target>...]
#                 [PCH <header>...] [UNITY <batch size>])
# A GoogleTest program test_<name> over a library and its label; PCH adds
# headers most of its units include to its precompiled header; UNITY batches
# fewer of its units than QL_TEST_UNITY, for a program whose units are long
# enough that sixteen take the compiler over 45 s.
function(ql_test_program name folder label)
  cmake_parse_arguments(ARG "" "TIMEOUT;UNITY" "SOURCES;LIBS;PCH" ${ARGN})
  # Under the emulator without the units whose tests all run on the host
  # alone: 26 units of tests/params, tests/processing and tests/mpx_ip, the
  # cross compiler's time on those programs 170 -> 128 CPU-s cold, the same
  # 2,133 emulated tests listed.
  if(CMAKE_CROSSCOMPILING AND QL_ARM_HOST_TESTS)
    ql_emulated_units(ARG_SOURCES)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  # The programs of each label, for the ARM run's target (tests/CMakeLists.txt).
  set_property(GLOBAL APPEND PROPERTY QL_TEST_PROGRAMS_${label} test_${name})
  ql_link_checked_kernels(test_${name} ${folder})
  target_link_libraries(test_${name} PRIVATE ql_${folder} ${ARG_LIBS} GTest::gtest GTest::gmock ql_test_main)
  # ctest starts a host test program once per test, some 3,400 starts a run;
  # linked position-dependent it has no load-time relocations to apply to its
  # data, about half of a sanitized program's start (measured: test_params
  # 0.18 -> 0.11 CPU-s). The units are unchanged (position-independent code
  # links either way). Not under the emulator (no gain measured there) nor
  # the thread sanitizer (its memory layout expects a position-independent
  # program).
  if(NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    target_link_options(test_${name} PRIVATE -no-pie)
  endif()
  # tests/ for what the tests of several libraries share (tests/fuzz: the
  # parser entries' support and the seeds).
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    QL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QL_FUZZ_SEEDS_DIR="${PROJECT_SOURCE_DIR}/tests/fuzz/seeds")
  # GoogleTest, which every test unit parses, precompiled: it is about a
  # fifth of a test unit's compile time. A program with headers of its own
  # (PCH) precompiles them with GoogleTest; the others share one of two
  # (ql_shared_test_pch, above) instead of compiling the same one each,
  # about 7 CPU-s a program under the sanitizers.
  if(ARG_PCH)
    target_precompile_headers(test_${name} PRIVATE ${QL_TEST_PCH_HEADERS} ${ARG_PCH})
  else()
    ql_shared_test_pch(owner ql_${folder} ${ARG_LIBS})
    target_precompile_headers(test_${name} REUSE_FROM ${owner})
  endif()
  # QL_TEST_UNITY (the CI presets: units per batch): about half of a test
  # unit's compile time is the precompiled header's load and GoogleTest's,
  # the standard library's and the fixtures' inline code, which a batch
  # generates once. The test and ARM presets batch sixteen test units (the
  # host's test units took 14 % less CPU time than in batches of eight),
  # the libraries eight (units of one library share file-local names beyond
  # that); a program of long units asks for fewer (UNITY: tests/params'
  # batches of sixteen took up to 58 s, tests/mpx_ip's 50).
  if(QL_TEST_UNITY)
    set(batch ${QL_TEST_UNITY})
    if(ARG_UNITY AND ARG_UNITY LESS batch)
      set(batch ${ARG_UNITY})
    endif()
    ql_unity(test_${name} ${batch} ${ARG_SOURCES})
  endif()
  # QL_TEST_UNIT_FLAGS (the test preset: -Og) for the test units only; the
  # libraries under test keep the build's own flags. A test unit is mostly
  # assertion and fixture code, whose code generation at -O1 is about two
  # thirds of its compile time; -Og halves that and keeps its run time near
  # -O1's (at -O0 the tests' own reference arithmetic runs several times
  # slower). The sanitizers instrument every access at either level.
  # The ARM preset compiles its test units at -O1 (the libraries keep -O2):
  # the cross compiler takes about a third of its -O2 time on them, and the
  # emulated tests spend most of their time in the libraries.
  # Measured and left (cold, two cores): the test preset's test units with
  # the address checks as calls (asan-instrumentation-with-call-threshold=0)
  # compile in about a sixth less time (a tests/params batch 19.2 -> 16.2
  # CPU-s, about 70 of the host build's 1,990) and give it back in the
  # tests' own code (test_processing 102 -> 116 CPU-s); the ARM test units
  # at -Og save 70 of the ARM build's 839 CPU-s and the emulated tests pay
  # more (test_dsp 23.6 -> 26.4 s, test_fm 177 -> 186 s).
  if(QL_TEST_UNIT_FLAGS)
    separate_arguments(unit_flags UNIX_COMMAND "${QL_TEST_UNIT_FLAGS}")
    target_compile_options(test_${name} PRIVATE ${unit_flags})
  endif()
  # Under an emulator a test program cannot re-execute itself, so death
  # tests fork without exec there.
  # The emulator runs a test several times slower than the machine does.
  set(environment "")
  set(timeout 300)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(environment "GTEST_DEATH_TEST_STYLE=fast")
    set(timeout 900)
  endif()
  # The thread sanitizer checks every memory access: the multi-threaded
  # whole-path tests run five to fifteen times slower under it.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    set(timeout 1800)
  endif()
  # The sound cases (each the whole program over a minute of programme)
  # keep a process each on the host: they run two at a time, last.
  if(CMAKE_CROSSCOMPILING OR (QL_TEST_BATCHES AND NOT label STREQUAL "sound"))
    ql_discover_batches(test_${name} LABELS ${label} TIMEOUT ${timeout} ENVIRONMENT "${environment}")
    return()
  endif()
  # The sound cases' parameters have names of their own: without pretty
  # values a case's test name is its name alone (with them it keeps the
  # "# GetParam() = ..." comment, spaces and all, which no CTestCostData
  # line can name, so a fresh folder could not start the longest first).
  set(pretty "")
  if(label STREQUAL "sound")
    set(pretty NO_PRETTY_VALUES)
  endif()
  gtest_discover_tests(test_${name}
    ${pretty}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${label} TIMEOUT ${timeout} ENVIRONMENT "${environment}")
endfunction()

# ql_discover_batches(<target> <test property>...): a GoogleTest program's
# tests, listed when ctest starts (as gtest_discover_tests' PRE_TEST mode
# does), a process per suite (cmake/GTestBatches.cmake). Under the emulator
# the tests kept apart are QL_ARM_LATER_TESTS and QL_ARM_ALONE_TESTS
# (tests/CMakeLists.txt) and those tests/costs/arm.txt times at
# QL_ARM_SHORT_SECONDS or more; on the host (QL_TEST_BATCHES) those
# tests/costs/host.txt times at QL_HOST_SHORT_SECONDS or more and the
# real-time group (tests/realtime_tests.txt), which the Makefile runs by
# name.
set(QL_GTEST_BATCHES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestBatches.cmake)
function(ql_discover_batches target)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(tests_file "${base}_batches.cmake")
  if(CMAKE_CROSSCOMPILING)
    set(costs "${PROJECT_SOURCE_DIR}/tests/costs/arm.txt")
    set(short ${QL_ARM_SHORT_SECONDS})
    set(later "${QL_ARM_LATER_TESTS}")
    set(alone "${QL_ARM_ALONE_TESTS}")
    set(host_only "${QL_ARM_HOST_TESTS}")
    set(kept_label arm_later)
    set(apart_match "")
  else()
    set(costs "${PROJECT_SOURCE_DIR}/tests/costs/host.txt")
    set(short ${QL_HOST_SHORT_SECONDS})
    set(later "")
    set(alone "")
    set(host_only "")
    set(kept_label "")
    file(READ "${PROJECT_SOURCE_DIR}/tests/realtime_tests.txt" apart_match)
    string(STRIP "${apart_match}" apart_match)
  endif()
  # On both: the suites whose tests share one run set up per suite
  # (tests/CMakeLists.txt) stay in their suite's process.
  set(together "${QL_SHARED_SETUP_SUITES}")
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  # make test runs several ctest processes side by side from one build
  # folder; each finds the list stale after a build and writes it anew, so
  # one could read the file while another writes it (a parse error that
  # drops every test of the run): the check, the writing and the reading
  # take turns.
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  file(LOCK \"${tests_file}.lock\" GUARD PROCESS TIMEOUT 600)\n"
    "  if(NOT EXISTS \"${tests_file}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"${costs}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"${QL_GTEST_BATCHES_SCRIPT}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    set(TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
    "    set(TEST_EXECUTOR [==[${emulator}]==])\n"
    "    set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "    set(TEST_PROPERTIES [==[${ARGN}]==])\n"
    "    set(TEST_DISCOVERY_TIMEOUT 120)\n"
    "    set(COSTS [==[${costs}]==])\n"
    "    set(SHORT_SECONDS ${short})\n"
    "    set(APART_LATER [==[${later}]==])\n"
    "    set(APART_ALONE [==[${alone}]==])\n"
    "    set(APART_HOST [==[${host_only}]==])\n"
    "    set(TOGETHER [==[${together}]==])\n"
    "    set(APART_MATCH [==[${apart_match}]==])\n"
    "    set(KEPT_LABEL [==[${kept_label}]==])\n"
    "    set(CTEST_FILE [==[${tests_file}]==])\n"
    "    include([==[${QL_GTEST_BATCHES_SCRIPT}]==])\n"
    "    ql_gtest_batches()\n"
    "  endif()\n"
    "  include(\"${tests_file}\")\n"
    "  file(LOCK \"${tests_file}.lock\" RELEASE)\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_batches_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_batches_include.cmake")
endfunction()

# ql_benchmark(<name> <source> <library>): one Google Benchmark program over
# one library (with what that library uses).
function(ql_benchmark name source library)
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE ql_${library} benchmark::benchmark
                                              benchmark::benchmark_main)
endfunction()
