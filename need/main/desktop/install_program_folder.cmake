# Install time: the data folders of the program folder, and the desktop entry with the final
# (possibly --prefix) location of that folder.
set(folder "${CMAKE_INSTALL_PREFIX}/${MATTING_INSTALL_FOLDER}")
# Qt names the window class after the program's file name (no application name is set).
set(program "${MATTING_PROGRAM}")
set(exec "\"${folder}/${program}\"")
set(path_line "Path=${folder}")

# The samples prepared in app/ come along; the weights are the table's (component program).
if(IS_DIRECTORY "${MATTING_APP_DIR}/inputs")
  file(INSTALL DESTINATION "${folder}" TYPE DIRECTORY FILES "${MATTING_APP_DIR}/inputs")
else()
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}/inputs")
endif()
file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}/weights" "$ENV{DESTDIR}${folder}/outputs")

configure_file("${MATTING_DESKTOP_TEMPLATE}" "${MATTING_DESKTOP_FILE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${MATTING_DESKTOP_FILE}")
