# What a stripped (packed) file keeps: as Debian's packaging strips, the symbols and the
# compiler's .comment and .note notes go; .note.gnu.* (build id, properties) and the
# plug-in's .pa4line.version stay. Every install(TARGETS) after this include strips with it.
if(CMAKE_STRIP)
  set(pa_strip_program "${CMAKE_STRIP}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/strip.sh.in ${CMAKE_BINARY_DIR}/packaging/strip @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  set(CMAKE_STRIP ${CMAKE_BINARY_DIR}/packaging/strip)
endif()
