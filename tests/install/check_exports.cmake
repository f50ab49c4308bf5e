# Checks what a shared library shows to the programs that load it: its SONAME,
# and as defined dynamic symbols exactly the functions its headers declare (no
# C++ internal, no helper of the engine, nothing missing).
#   -DLIBRARY=<lib.so> -DSONAME=<expected SONAME> -DAPI=<a;b;c> -DNM=<nm> -DREADELF=<readelf>
execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
  message(FATAL_ERROR "${LIBRARY} has no SONAME (readelf status ${result})")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "${LIBRARY} has the SONAME ${CMAKE_MATCH_1}, not ${SONAME}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIBRARY}: ${result}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)
set(expected ${API})
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  set(missing ${expected})
  foreach(name IN LISTS expected)
    list(REMOVE_ITEM extra ${name})
  endforeach()
  foreach(name IN LISTS exported)
    list(REMOVE_ITEM missing ${name})
  endforeach()
  message(FATAL_ERROR "${LIBRARY} exports other symbols than its headers declare\n"
                      "  exported, not declared: ${extra}\n  declared, not exported: ${missing}")
endif()
message("${LIBRARY}: SONAME ${SONAME}, exports ${exported}")

# An engine reports through status codes and the caller's callback: the
# library calls nothing that prints, ends the process, opens, renames or
# removes files, or handles signals; those belong to the programs.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE imports RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --undefined-only ${LIBRARY} failed")
endif()
set(program_calls printf fprintf vfprintf puts fputs fputc putchar fwrite fread fopen fdopen fclose fflush
                  exit _exit abort raise signal sigaction sigprocmask pthread_sigmask kill rename unlink open
                  mkstemp)
set(found "")
string(REGEX MATCHALL "[^\n]+" import_lines "${imports}")
foreach(line IN LISTS import_lines)
  if(line MATCHES " U (__)?([A-Za-z_0-9]+)(@|$)")
    string(REGEX REPLACE "_chk$" "" call "${CMAKE_MATCH_2}")
    list(FIND program_calls "${call}" at)
    if(at GREATER -1)
      list(APPEND found ${call})
    endif()
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${LIBRARY} calls what only the programs may: ${found}")
endif()
