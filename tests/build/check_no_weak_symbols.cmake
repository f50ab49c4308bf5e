# Fails when an object compiled for one vector unit defines a weak (or unique)
# symbol: the linker keeps one copy of each, chosen by link order, so an inline
# function compiled with AVX-512 could replace the one the portable path calls.
# Per-ISA files keep everything in their unnamed namespace instead.
#   -DNM=<nm of the target> -DOBJECTS=<a.o;b.o>
list(LENGTH OBJECTS count)
if(count EQUAL 0)
  message(FATAL_ERROR "no objects to check")
endif()
set(failures "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${NM}" --defined-only "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  # nm marks weak definitions W or V, unique globals u.
  string(REGEX MATCHALL "[^\n]* [WVu] [^\n]*" weak "${symbols}")
  # The address of the C++ personality routine, which a sanitizer's cleanups
  # can ask for, is the same data in every object, not code of one unit.
  list(FILTER weak EXCLUDE REGEX " DW\\.ref\\.__gxx_personality_v0$")
  if(weak)
    list(JOIN weak "\n  " listed)
    string(APPEND failures "${object}:\n  ${listed}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "weak symbols in per-ISA objects:\n${failures}")
endif()
message(STATUS "${count} objects, no weak symbols")
