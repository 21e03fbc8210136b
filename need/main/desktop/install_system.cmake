# Install time, system prefix: the launcher that starts the program in the user's own folder,
# and the desktop entry that starts the launcher from PATH.
set(folder "${CMAKE_INSTALL_PREFIX}/${MATTING_INSTALL_FOLDER}")
set(program "${MATTING_PROGRAM}")
set(exec "${program}")  # the launcher in bin/ has the program's name
set(path_line "# The launcher picks the working folder: the user's own.")

# One "file spdx" line per weights file left to the user, read by the launcher.
set(fetched "")
foreach(entry IN LISTS MATTING_FETCHED_WEIGHTS)
  string(REPLACE ":" " " entry "${entry}")
  string(APPEND fetched "${entry}\n")
endforeach()
configure_file("${MATTING_LAUNCHER_TEMPLATE}" "${MATTING_LAUNCHER_FILE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE PROGRAM FILES "${MATTING_LAUNCHER_FILE}")

configure_file("${MATTING_DESKTOP_TEMPLATE}" "${MATTING_DESKTOP_FILE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${MATTING_DESKTOP_FILE}")
