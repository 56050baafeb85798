# Manual pages of the installed programs, made from their own --help and --version at build
# time with help2man (scripts/setup.sh installs it), so that page and program cannot differ.
find_program(PA_HELP2MAN help2man)
if(NOT PA_HELP2MAN)
  message(STATUS "help2man not found: no manual pages (scripts/setup.sh installs it)")
endif()

# pa_manual_page(PROGRAM SUMMARY): PROGRAM.1.gz in section 1 of the tools' package.
function(pa_manual_page program summary)
  if(NOT PA_HELP2MAN)
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${PA_HELP2MAN} --no-info --section=1 --name=${summary} --output=${page}
      $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  add_custom_target(${program}-manual-page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
