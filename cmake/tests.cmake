# tessaline_unit_tests(LIBS lib... TESTS name...): one test program for each
# name, built from name.cpp beside the calling CMakeLists.txt, linked with
# the libraries, and registered with CTest test by test. Every unit test of
# the tree is declared through it.
function(tessaline_unit_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LIBS;TESTS;PROPERTIES")
  foreach(name IN LISTS arg_TESTS)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
    tessaline_warnings(${name})
    if(arg_PROPERTIES)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${arg_PROPERTIES})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
    endif()
  endforeach()
endfunction()
