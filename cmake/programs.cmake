# tessaline_program(NAME SOURCES file... LIBS lib...): one of the programs
# the project ships: the executable, what its --version says (the
# project's version), the warnings and its install rule.
function(tessaline_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_compile_definitions(${name} PRIVATE TESSALINE_VERSION="${PROJECT_VERSION}")
  tessaline_warnings(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
