# Writes the desktop entry at install time and installs it: the entry names the executable by its
# absolute path, so it is made for the prefix of this install (`cmake --install --prefix`), not
# the one configured. Included from the install script with QUORVANE_APP_ID, QUORVANE_BINDIR,
# QUORVANE_DATADIR, QUORVANE_DESCRIPTION (the package description) and QUORVANE_ENTRY_DIR (where
# the written entry is kept) set.

# An argument of the Exec key: a percent sign is doubled (it would start a field code), and a path
# holding a character the key reserves is quoted, with the characters that quoting reserves escaped.
function(quorvane_exec_argument text out)
  if(text MATCHES "\n")
    message(FATAL_ERROR "The install path holds a line break, which a desktop entry can't hold: ${text}")
  endif()
  if(text MATCHES "%")
    # GLib checks that the program exists before it turns %% back into %, so its desktops skip
    # such an entry; it is still written as the desktop entry format has it, for the others.
    message(WARNING "The install path holds a percent sign: desktops built on GLib will not list the program. ${text}")
  endif()
  string(REPLACE "%" "%%" text "${text}")
  if(text MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" text "${text}")
    set(text "\"${text}\"")
  endif()
  # Every value of a desktop entry is a string in which a backslash is written twice.
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(IS_ABSOLUTE "${QUORVANE_BINDIR}")
  set(quorvane_executable "${QUORVANE_BINDIR}/quorvane")
else()
  set(quorvane_executable "${CMAKE_INSTALL_PREFIX}/${QUORVANE_BINDIR}/quorvane")
endif()
quorvane_exec_argument("${quorvane_executable}" quorvane_exec)
if(IS_ABSOLUTE "${QUORVANE_DATADIR}")
  set(quorvane_applications "${QUORVANE_DATADIR}/applications")
else()
  set(quorvane_applications "${CMAKE_INSTALL_PREFIX}/${QUORVANE_DATADIR}/applications")
endif()

# The entry's Comment is the package description after the name, which the entry's Name shows
# beside it already, starting with a capital as the desktop shows it.
string(REGEX REPLACE "^Quorvane — " "" quorvane_comment "${QUORVANE_DESCRIPTION}")
string(SUBSTRING "${quorvane_comment}" 0 1 quorvane_first)
string(SUBSTRING "${quorvane_comment}" 1 -1 quorvane_rest)
string(TOUPPER "${quorvane_first}" quorvane_first)
set(quorvane_comment "${quorvane_first}${quorvane_rest}")

# The program takes no file or address from its command line, so Exec has no field code; the
# window's class is the identifier, which StartupWMClass names so the desktop matches the two.
file(WRITE "${QUORVANE_ENTRY_DIR}/${QUORVANE_APP_ID}.desktop" "[Desktop Entry]
Type=Application
Name=Quorvane
Comment=${quorvane_comment}
Exec=${quorvane_exec}
Icon=${QUORVANE_APP_ID}
Terminal=false
Categories=Development;IDE;
StartupWMClass=${QUORVANE_APP_ID}
")
# file(INSTALL) honours DESTDIR and records the file in the install manifest, as install() does.
file(INSTALL DESTINATION "${quorvane_applications}" TYPE FILE FILES "${QUORVANE_ENTRY_DIR}/${QUORVANE_APP_ID}.desktop")
