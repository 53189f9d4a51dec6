# The JACK loader on its own: programs that link neither PortAudio (which
# brings libjack in) nor libjack, each with the loader's source built for a
# library name of its own. Included by this folder's CMakeLists.txt.
add_library(ql_jack_stand_in SHARED ${CMAKE_CURRENT_LIST_DIR}/jack_loader/jack_stand_in.c)

set(jack_loader_variants without_library stand_in)
foreach(variant IN LISTS jack_loader_variants)
  set(program test_jack_loader_${variant})
  add_executable(${program} ${CMAKE_CURRENT_LIST_DIR}/jack_loader/card_jack_loader_program.cc
                            ${PROJECT_SOURCE_DIR}/src/audio_io/devices/jack_loader.cpp)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${program} PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS}
                                           Threads::Threads)
  gtest_discover_tests(${program}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS audio_io TIMEOUT 60)
endforeach()
target_compile_definitions(test_jack_loader_without_library PRIVATE
  QL_JACK_LIBRARY_NAME="libquillon-no-such-jack.so.0")
target_compile_definitions(test_jack_loader_stand_in PRIVATE QL_JACK_STAND_IN
  QL_JACK_LIBRARY_NAME="$<TARGET_FILE:ql_jack_stand_in>")
add_dependencies(test_jack_loader_stand_in ql_jack_stand_in)
