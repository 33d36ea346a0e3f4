# The Debian package that `cpack` builds in the build tree: both programs,
# stripped, their manual pages and the copyright file, under /usr, where
# `man setup` finds setup(1) before any other section's page. The run-time
# libraries come from dpkg-shlibdeps where it is installed, else from the
# list the programs link on the distributions we build on; programs linked
# statically depend on the terminal descriptions alone.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tessaline developers <tessaline@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode installer and display-mode utility of a DOS product distribution")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tessaline installs a product's three files from its distribution\ndirectory and appends its start-up line to autoexec.bat; setup rewrites the\ndisplay-mode letter of a program file. Both run in a terminal of 80x25 on\ndrives that are host directories or FAT disk images.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
find_program(TESSALINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(tessaline_static_link)
  # Static programs need no shared library, only the terminal descriptions
  # the terminal library reads.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "ncurses-base")
elseif(TESSALINE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libtinfo6")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
