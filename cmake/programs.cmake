# The programs are linked statically where the machine has the static
# libraries (and no sanitizer runs): a program of this size spends more
# of a short run on the dynamic loader's relocations than on its work, a
# third of the time of a small directory's window. TESSALINE_STATIC=OFF
# links them against the shared libraries.
option(TESSALINE_STATIC "Link the programs statically" ON)
set(tessaline_static_link OFF)
if(TESSALINE_STATIC AND NOT TESSALINE_SANITIZE)
  find_library(tessaline_libc_a NAMES libc.a)
  find_library(tessaline_ncursesw_a NAMES libncursesw.a)
  find_library(tessaline_tinfo_a NAMES libtinfo.a)
  if(tessaline_libc_a AND tessaline_ncursesw_a AND tessaline_tinfo_a)
    set(tessaline_static_link ON)
  else()
    message(STATUS "static libc, ncursesw or tinfo missing: the programs link dynamically")
  endif()
endif()

# tessaline_static(TARGET): linked statically, as the programs are.
function(tessaline_static target)
  if(tessaline_static_link)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# tessaline_program(NAME SOURCES file... LIBS lib...): one of the programs
# the project ships: the executable, what its --version says (the
# project's version), the warnings and its install rule.
function(tessaline_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_compile_definitions(${name} PRIVATE TESSALINE_VERSION="${PROJECT_VERSION}")
  tessaline_warnings(${name})
  tessaline_static(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
