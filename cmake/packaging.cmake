# "make package": a Debian package of the installed tree, built by CPack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dwl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dwl maintainers <dwl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial downloader for cellular radio modules (FLASH, RAM, EEPROM)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "dwl programs cellular radio modules attached to serial ports, 1 to 16 at once:\n\
it writes a firmware image into their FLASH, loads a program into their RAM\n\
and writes parameters into their EEPROM. A module that fails is dropped and\n\
the others go on; the mask of failed modules is the run's result.\n\
dwl-sim runs the same downloader on simulated modules that check every byte.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, man-db")
# The libraries the binaries really link (libc, libstdc++, libgcc), found by
# dpkg-shlibdeps; without it, the ones a Debian 12 build needs.
find_program(DWL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DWL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
include(CPack)
