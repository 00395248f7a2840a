# The README and the guides, installed side by side in the docs folder: a
# guide the source tree names docs/NAME.md (a link or a file name) is
# NAME.md beside it there, so each installed copy names it so.
#   dwl_install_guides(SOURCE-DIR WORK-DIR DOCDIR GUIDE...)   run by the install,
# each GUIDE a path from SOURCE-DIR.

function(dwl_install_guides source_dir work_dir docdir)
  if(NOT IS_ABSOLUTE "${docdir}")
    set(docdir "${CMAKE_INSTALL_PREFIX}/${docdir}")
  endif()
  file(MAKE_DIRECTORY "${work_dir}")
  foreach(guide ${ARGN})
    file(READ "${source_dir}/${guide}" text)
    string(REGEX REPLACE "([( `])docs/([A-Za-z0-9_-]+\\.md)" "\\1\\2" text "${text}")
    get_filename_component(name "${guide}" NAME)
    file(WRITE "${work_dir}/${name}" "${text}")
    file(INSTALL "${work_dir}/${name}" DESTINATION "${docdir}"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
endfunction()
