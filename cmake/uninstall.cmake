# Removes what the last install put under its prefix: exactly the files its manifest lists.
# Folders are left, as other programs' files may share them (share/applications, the icon theme).
# The manifest names the files without DESTDIR: a staged install is removed with the same DESTDIR.
#   cmake [-DQUORVANE_MANIFEST=path/to/install_manifest.txt] -P cmake/uninstall.cmake
# Without QUORVANE_MANIFEST, the manifest of the build folder it is run in.
if(NOT QUORVANE_MANIFEST)
  set(QUORVANE_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt")
endif()
if(NOT EXISTS "${QUORVANE_MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: no install manifest at ${QUORVANE_MANIFEST}. Run the uninstall in the build folder that installed.")
endif()

file(STRINGS "${QUORVANE_MANIFEST}" installed)
foreach(listed IN LISTS installed)
  set(file "$ENV{DESTDIR}${listed}")
  if(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
    message(WARNING "Left in place, a folder where the install put a file: ${file}")
  elseif(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "Could not remove ${file}")
    endif()
    message(STATUS "Removed: ${file}")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()
