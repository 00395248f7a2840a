# The docs folder in the manual pages. The build writes each page with the
# marker @DWL_DOCDIR@ where that folder is named; the page in the build tree
# names the folder of the prefix the build was configured for, an installed
# page the folder of the prefix it is installed under (cmake --install
# --prefix, make install PREFIX=...), gzip-compressed as Debian policy asks.
#
# Script mode, for the build tree:
#   cmake -DDWL_PAGE_IN=marked -DDWL_PAGE_OUT=page -DDWL_DOCDIR=dir -P fill_pages.cmake

function(dwl_fill_page in out docdir)
  file(READ "${in}" text)
  # In two parts, so that no policy setting reads the marker as a variable.
  string(CONCAT marker "@" "DWL_DOCDIR@")
  string(REPLACE "${marker}" "${docdir}" text "${text}")
  file(WRITE "${out}" "${text}")
endfunction()

# Run by the install: each of the marked pages (name.section) filled for the
# install prefix, compressed into work_dir and installed into mandir/manN.
function(dwl_install_pages marked_dir work_dir docdir mandir)
  if(NOT IS_ABSOLUTE "${docdir}")
    set(docdir "${CMAKE_INSTALL_PREFIX}/${docdir}")
  endif()
  if(NOT IS_ABSOLUTE "${mandir}")
    set(mandir "${CMAKE_INSTALL_PREFIX}/${mandir}")
  endif()
  file(MAKE_DIRECTORY "${work_dir}")
  foreach(page ${ARGN})
    string(REGEX REPLACE ".*\\." "" section "${page}")
    dwl_fill_page("${marked_dir}/${page}" "${work_dir}/${page}" "${docdir}")
    # -n: no name nor time stamp in the header, so that the same page
    # compresses to the same bytes.
    execute_process(COMMAND gzip -9nf "${work_dir}/${page}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${work_dir}/${page}")
    endif()
    file(INSTALL "${work_dir}/${page}.gz" DESTINATION "${mandir}/man${section}"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
endfunction()

if(DEFINED DWL_PAGE_IN)
  dwl_fill_page("${DWL_PAGE_IN}" "${DWL_PAGE_OUT}" "${DWL_DOCDIR}")
endif()
