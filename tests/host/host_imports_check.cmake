# Fails when the plug-in takes from the host framework library anything beyond the host's own
# interface: the protocol class, the record and host objects, the thread facility, the host
# log, and the ini reader made without arguments, read with its five-argument ReadString and
# destroyed. Run as: cmake -DNM=nm -DPLUGIN=libpa4line.so -DFRAMEWORK=libfephostfw.so -P this
foreach(variable NM PLUGIN FRAMEWORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "host imports: ${variable} is not given")
  endif()
endforeach()

# The demangled names of the dynamic symbols `library` defines (or, with `undefined`, needs).
function(dynamic_symbols library which out)
  execute_process(COMMAND "${NM}" -D -C ${which} "${library}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "host imports: ${NM} ${library} failed: ${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME" or "         U NAME"
    if(line MATCHES "^[0-9a-fA-F ]+ [A-Za-z] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

dynamic_symbols("${PLUGIN}" --undefined-only needed)
dynamic_symbols("${FRAMEWORK}" --defined-only offered)

set(allowed
  "^CProtocolBase::"
  "^(typeinfo|typeinfo name|vtable) for (CProtocolBase|CHostSink|CCommandQueue|CRtuObject)$"
  "^CHostSink::" "^CCommandQueue::" "^CRtuObject::"
  "^CreateWorkerThread\\(void\\* \\(\\*\\)\\(void\\*\\), void\\*, int\\)$"
  "^HostLog\\(int, int, unsigned int, char const\\*, \\.\\.\\.\\)$"
  "^IniReader::IniReader\\(\\)$"
  "^IniReader::~IniReader\\(\\)$"
  "^IniReader::ReadString\\(char const\\*, char const\\*, char\\*, char const\\*, char const\\*\\)$")

set(taken "")
set(outside "")
foreach(name IN LISTS needed)
  # Versioned names come from other libraries (the C and C++ runtimes, libcurl, ...).
  string(REGEX REPLACE "@.*$" "" plain "${name}")
  list(FIND offered "${plain}" index)
  if(index LESS 0)
    continue()
  endif()
  list(APPEND taken "${plain}")
  set(fits FALSE)
  foreach(pattern IN LISTS allowed)
    if(plain MATCHES "${pattern}")
      set(fits TRUE)
    endif()
  endforeach()
  if(NOT fits)
    list(APPEND outside "${plain}")
  endif()
endforeach()

list(LENGTH taken count)
if(count EQUAL 0)
  message(FATAL_ERROR "host imports: the plug-in takes nothing from ${FRAMEWORK}; wrong library?")
endif()
string(REPLACE ";" "\n  " shown "${taken}")
message(STATUS "The plug-in takes from the host framework:\n  ${shown}")
if(outside)
  string(REPLACE ";" "\n  " shown "${outside}")
  message(FATAL_ERROR "The plug-in takes what the host's interface does not give:\n  ${shown}")
endif()
