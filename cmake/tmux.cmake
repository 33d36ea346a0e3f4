# The tests that run a program in a real terminal need tmux. Without it
# they are left out, with this one warning, rather than passing without
# having run.
find_program(TMUX_PROGRAM tmux)
if(TESSALINE_TESTS AND NOT TMUX_PROGRAM)
  message(WARNING "tmux not found: the tests in a real terminal are not built")
endif()

# tessaline_tmux_tests(): the gate of every directory of tmux tests. What
# follows it in the calling CMakeLists.txt is built only with tmux: without
# it the call returns from that file (a macro, so that return() leaves the
# caller's file, not the macro).
macro(tessaline_tmux_tests)
  if(NOT TMUX_PROGRAM)
    return()
  endif()
endmacro()
