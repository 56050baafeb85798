# The manual pages of the tools' package, written in packaging/man/: fephost(1), pa-sim(1)
# and the configuration file's pa4line.ini(5). Each gets the project's version and the date
# of the newest CHANGELOG.md entry (so that a rebuild makes the same page), and is compressed
# as Debian wants. The package test checks that a program's page names every option its
# --help lists.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md pa_newest_entry
  REGEX "^## [0-9][0-9.]* \\([0-9-]+\\)$" LIMIT_COUNT 1)
string(REGEX REPLACE "^.*\\(([0-9-]+)\\)$" "\\1" PA_MANUAL_DATE "${pa_newest_entry}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)

set(pa_manual_pages "")
foreach(page fephost.1 pa-sim.1 pa4line.ini.5)
  set(source ${CMAKE_SOURCE_DIR}/packaging/man/${page}.in)
  set(output ${CMAKE_BINARY_DIR}/packaging/man/${page})
  configure_file(${source} ${output} @ONLY)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND gzip -9nkf ${output}
    DEPENDS ${output}
    COMMENT "Manual page ${page}"
    VERBATIM)
  list(APPEND pa_manual_pages ${output}.gz)
  string(REGEX MATCH "[0-9]$" section "${page}")
  install(FILES ${output}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tools)
endforeach()
add_custom_target(manual-pages ALL DEPENDS ${pa_manual_pages})
