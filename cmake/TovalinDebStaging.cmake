# Run by cpack on the staged tree before it packs it (CPACK_PRE_BUILD_SCRIPTS): the fallback
# subtitle font becomes a link to fonts-nanum's file, the manual page is compressed, and
# the copyright file and changelog go to the package's documentation folder.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}/bin/tovalin")
  message(FATAL_ERROR "TovalinDebStaging: no staged program in ${root}")
endif()

# Folders made here get the modes of the installed ones, whatever the umask.
function(tovalin_make_folder folder)
  file(MAKE_DIRECTORY "${folder}")
  file(CHMOD "${folder}" DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
endfunction()

# Debian ships a font once; within /usr the link is relative (Debian policy 10.5).
file(REMOVE "${root}/share/tovalin/pil.ttf")
tovalin_make_folder("${root}/share/tovalin")
file(RELATIVE_PATH target "${CPACK_PACKAGING_INSTALL_PREFIX}/share/tovalin"
  "${CPACK_TOVALIN_SYSTEM_FONT}")
file(CREATE_LINK "${target}" "${root}/share/tovalin/pil.ttf" SYMBOLIC)

# gzip -9n: no name and no time stamp in the header, so the package builds the same twice.
function(tovalin_gzip source destination)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${destination}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "TovalinDebStaging: gzip ${source} failed")
  endif()
  file(CHMOD "${destination}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(manual "${root}/share/man/man1/tovalin.1")
tovalin_gzip("${manual}" "${manual}.gz")
file(REMOVE "${manual}")

set(doc "${root}/share/doc/tovalin")
tovalin_make_folder("${root}/share/doc")
tovalin_make_folder("${doc}")
file(COPY_FILE "${CPACK_TOVALIN_COPYRIGHT}" "${doc}/copyright")
file(CHMOD "${doc}/copyright" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
tovalin_gzip("${CPACK_TOVALIN_CHANGELOG}" "${doc}/changelog.gz")
