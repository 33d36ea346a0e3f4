# tessaline_unit_tests(LIBS lib... TESTS name... [LABELS label...]
#                      [TIMEOUT seconds] [PROPERTIES prop value...])
#   one test program for each name, built from name.cpp beside the calling
#   CMakeLists.txt, linked with the libraries, and registered with CTest
#   test by test.
# tessaline_unit_tests(PROGRAM name SOURCES file... LIBS lib... ...)
#   one test program of several sources, registered the same way.
# Every unit test of the tree is declared through it.
function(tessaline_unit_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PROGRAM;TIMEOUT" "LIBS;TESTS;SOURCES;LABELS;PROPERTIES")
  set(properties ${arg_PROPERTIES})
  if(arg_LABELS)
    # One label, as for the tmux tests (cmake/tmux.cmake): ctest -L takes
    # a pattern.
    list(JOIN arg_LABELS "-" labels)
    list(APPEND properties LABELS ${labels})
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  set(programs)
  if(arg_PROGRAM)
    add_executable(${arg_PROGRAM} ${arg_SOURCES})
    list(APPEND programs ${arg_PROGRAM})
  endif()
  foreach(name IN LISTS arg_TESTS)
    add_executable(${name} ${name}.cpp)
    list(APPEND programs ${name})
  endforeach()
  foreach(name IN LISTS programs)
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
    tessaline_warnings(${name})
    if(properties)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
    endif()
  endforeach()
endfunction()
