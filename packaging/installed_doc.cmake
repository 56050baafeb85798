# Writes one document as a package installs it, compressed as Debian's policy asks for the
# files in /usr/share/doc. Its relative links are made to lead where the linked documents are
# installed; a link to a document that no package installs becomes its text and the path in
# the source tree. Run at build time:
#   cmake -DSOURCE_DIR=... -DINPUT=docs/fephost.md -DOUTPUT=.../fephost.md.gz -DPREFIX=/usr
#     "-DINSTALLED=README.md=share/doc/pa4line/README.md.gz;docs/...=..." -P installed_doc.cmake
# INPUT and the left sides of INSTALLED are relative to SOURCE_DIR; the right sides are the
# installed places below PREFIX, INPUT's among them. A link whose text is the linked path
# shows the installed path instead, for a reader in a terminal.
file(READ "${SOURCE_DIR}/${INPUT}" text)
get_filename_component(input_dir "${INPUT}" DIRECTORY)

set(place_of_input "")
foreach(pair IN LISTS INSTALLED)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${pair}")
  string(MAKE_C_IDENTIFIER "place_${CMAKE_MATCH_1}" key)
  set(${key} "${CMAKE_MATCH_2}")
endforeach()
string(MAKE_C_IDENTIFIER "place_${INPUT}" key)
set(own_place "${${key}}")
if(own_place STREQUAL "")
  message(FATAL_ERROR "${INPUT} has no installed place in INSTALLED")
endif()
get_filename_component(own_dir "/${own_place}" DIRECTORY)

set(result "")
while(text MATCHES "\\[([^]]*)\\]\\(([^)#:]+\\.md)(#[^)]*)?\\)")
  set(link "${CMAKE_MATCH_0}")
  set(label "${CMAKE_MATCH_1}")
  set(target "${CMAKE_MATCH_2}")
  set(anchor "${CMAKE_MATCH_3}")
  string(FIND "${text}" "${link}" at)
  string(SUBSTRING "${text}" 0 ${at} before)
  string(LENGTH "${link}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${text}" ${after} -1 text)
  # The target as a path in the source tree.
  if(input_dir STREQUAL "")
    set(source_target "${target}")
  else()
    cmake_path(SET source_target NORMALIZE "${input_dir}/${target}")
  endif()
  string(MAKE_C_IDENTIFIER "place_${source_target}" key)
  set(target_place "${${key}}")
  if(target_place STREQUAL "")
    if(label STREQUAL source_target OR label STREQUAL "${source_target}${anchor}")
      set(replacement "${label}, in the source tree")
    else()
      set(replacement "${label} (${source_target} in the source tree)")
    endif()
  else()
    file(RELATIVE_PATH relative "${own_dir}" "/${target_place}")
    if(label STREQUAL source_target)
      set(label "${PREFIX}/${target_place}")
    endif()
    set(replacement "[${label}](${relative}${anchor})")
  endif()
  string(APPEND result "${before}${replacement}")
endwhile()
string(APPEND result "${text}")

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${result}")
if(NOT plain STREQUAL OUTPUT)
  execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${plain}")
  endif()
endif()
