# "make package": a Debian package of the installed tree, built by CPack,
# with what a distribution asks of one: the copyright file, the changelog
# and the manual pages compressed (docs/man), a real maintainer address.

# Who answers for the package: the Maintainer field and the changelog's
# sign-off. A distribution or a fork sets its own
# (-DDWL_PACKAGE_MAINTAINER="Name <address>").
set(DWL_PACKAGE_MAINTAINER "dwl maintainers <dwl-maintainers@users.noreply.github.com>"
    CACHE STRING "The package's maintainer, \"Name <address>\"")
if(NOT DWL_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "DWL_PACKAGE_MAINTAINER must read \"Name <address>\", "
                      "not \"${DWL_PACKAGE_MAINTAINER}\"")
endif()

# The copyright file in Debian's machine-readable format, from LICENSE.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE dwl_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" dwl_holder "${dwl_license}")
set(dwl_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n\n(Permission)" "\\1" dwl_terms "${dwl_license}")
string(STRIP "${dwl_terms}" dwl_terms)
string(REPLACE "\n\n" "\n.\n" dwl_terms "${dwl_terms}")
string(REPLACE "\n" "\n " dwl_terms "${dwl_terms}")
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: dwl\n\n"
     "Files: *\n"
     "Copyright: ${dwl_holder}\n"
     "License: Expat\n ${dwl_terms}\n")

# The changelog, its entries in cmake/debian/changelog; the first must be
# the package's (version and Debian revision).
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog dwl_first LIMIT_COUNT 1)
if(NOT dwl_first MATCHES "^dwl \\(${PROJECT_VERSION}-1\\) ")
  message(WARNING "cmake/debian/changelog has no entry for ${PROJECT_VERSION}-1 first")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${CMAKE_BINARY_DIR}/package/changelog
               @ONLY)
# -n: no name nor time stamp in the gzip header, so that the same changelog
# compresses to the same bytes.
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/package/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
                RESULT_VARIABLE dwl_gzip_failed)
if(dwl_gzip_failed)
  message(FATAL_ERROR "gzip could not compress the package's changelog")
endif()
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dwl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: this is the first package of the version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "${DWL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DWL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial downloader for cellular radio modules (FLASH, RAM, EEPROM)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "dwl programs cellular radio modules attached to serial ports, 1 to 16 at once:\n\
it writes a firmware image into their FLASH, loads a program into their RAM\n\
and writes parameters into their EEPROM. A module that fails is dropped and\n\
the others go on; the mask of failed modules is the run's result.\n\
dwl-sim runs the same downloader on simulated modules that check every byte.\n\
dwl-ports lists and checks a station's serial ports before the first module.\n\
dwl-module plays simulated modules on real serial lines, to test a station.")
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
