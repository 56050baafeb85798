# Writes the Debian changelog of the packages from CHANGELOG.md, compressed as Debian wants it.
# Run at build time: cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog.gz -DSOURCE=pa4line
#   -DMAINTAINER="Name <address>" -P debian_changelog.cmake
# In CHANGELOG.md a line "## VERSION (YYYY-MM-DD)" starts an entry, "- " starts an item and an
# indented line continues it; everything else (the title, the notes) stays out.
file(STRINGS "${INPUT}" lines ENCODING UTF-8)
set(text "")
set(in_entry FALSE)

macro(finish_entry)
  if(in_entry)
    execute_process(COMMAND date -u -R -d "${entry_date} 12:00:00"
      OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${INPUT}: the date ${entry_date} of ${entry_version} cannot be read")
    endif()
    string(APPEND text "\n -- ${MAINTAINER}  ${stamp}\n\n")
  endif()
endmacro()

foreach(line IN LISTS lines)
  string(REPLACE "`" "" line "${line}")
  if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    finish_entry()
    set(entry_version "${CMAKE_MATCH_1}")
    set(entry_date "${CMAKE_MATCH_2}")
    set(in_entry TRUE)
    string(APPEND text "${SOURCE} (${entry_version}) unstable; urgency=medium\n\n")
  elseif(in_entry AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(in_entry AND line MATCHES "^  +(.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
finish_entry()
if(text STREQUAL "")
  message(FATAL_ERROR "${INPUT} holds no entry")
endif()
string(REGEX REPLACE "\n\n$" "\n" text "${text}")

get_filename_component(plain "${OUTPUT}" NAME_WLE)
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/${plain}" "${text}")
execute_process(COMMAND gzip -9nf "${dir}/${plain}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${dir}/${plain}")
endif()
