# The tests that run a program in a real terminal need tmux. Without it
# they are left out, with this one warning, rather than passing without
# having run.
find_program(TMUX_PROGRAM tmux)
if(TESSALINE_TESTS AND NOT TMUX_PROGRAM)
  message(WARNING "tmux not found: the tests in a real terminal are not built")
endif()

# tessaline_tmux_tests(): the gate of what only tmux tests need (their own
# programs). What follows it in the calling CMakeLists.txt is built only
# with tmux: without it the call returns from that file (a macro, so that
# return() leaves the caller's file, not the macro).
macro(tessaline_tmux_tests)
  if(NOT TMUX_PROGRAM)
    return()
  endif()
endmacro()

# tessaline_tmux_test(NAME [LIBS lib...] [BINS target...] [DEFINES def...]
#                     [DEPENDS target...] [LABELS label...] [TIMEOUT seconds])
# NAME.cpp on the test kit's tmux session, registered test by test with the
# label tmux (and LABELS). Each program of BINS is built first and named to
# the test as <TARGET>_BIN, its path; DEFINES are more definitions, DEPENDS
# more targets built first (files a test reads). Without tmux, nothing.
function(tessaline_tmux_test name)
  if(NOT TMUX_PROGRAM)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "LIBS;BINS;DEFINES;DEPENDS;LABELS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE tmux_session ${arg_LIBS} GTest::gtest_main)
  foreach(program IN LISTS arg_BINS)
    string(TOUPPER ${program} upper)
    target_compile_definitions(${name} PRIVATE ${upper}_BIN="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  if(arg_DEFINES)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINES})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  tessaline_warnings(${name})
  # One label: a list of them would reach the discovered tests as a label
  # and a stray property name. ctest -L takes a pattern, so -L tmux and
  # -L docs both find a test labelled tmux-docs.
  list(PREPEND arg_LABELS tmux)
  list(JOIN arg_LABELS "-" labels)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${labels} TIMEOUT ${arg_TIMEOUT})
endfunction()
