# Builds a user's C program against the libraries unpacked from the packages
# and runs it; its standard output must be the expected one.
#   MODE=pkg-config: `cc prog.c $(pkg-config --cflags --libs <modules>)`
#     against the shared libraries, then `cc -static ... --static` (the .a
#     files and their Libs.private alone);
#   MODE=cmake: the project in consumer/ finds each module with find_package
#     and links <m>::<m> and <m>::<m>_static.
# The shared build must load every module's shared library, the static one
# none. -DROOT=<unpacked packages> -DLIBDIR=<the libraries' folder under /usr>
# -DSOURCE=<program.c> -DMODULES=<a;b> -DVERSIONS=<x.y;x.y> -DWORK=<scratch>
# -DCC=<C compiler> -DREADELF=<readelf> -DPKG_CONFIG=<pkg-config> (pkg-config)
# -DGENERATOR=<CMake generator> (cmake); expected output: -DEXPECTED_LINES=<l1;l2>
# or -DEXPECTED_FILE=<file>, compared byte for byte; optional: -DINPUT=<file>
# its standard input, -DARGS=<a;b> its arguments, -DMAX_LINES=<n> a bound
# that the program's source stays below.
if(MAX_LINES)
  file(READ "${SOURCE}" text)
  string(REGEX MATCHALL "\n" newlines "${text}")
  list(LENGTH newlines lines)
  if(NOT text MATCHES "(^|\n)$")
    math(EXPR lines "${lines} + 1") # a last line without its newline
  endif()
  if(NOT lines LESS MAX_LINES)
    message(FATAL_ERROR "${SOURCE} has ${lines} lines: keep it under ${MAX_LINES}")
  endif()
endif()
if(NOT EXISTS "${ROOT}/usr")
  # The test's SKIP_REGULAR_EXPRESSION matches this line.
  message("consumer check skipped: no packages unpacked in ${ROOT} (see the test debian_package)")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(libdir "${ROOT}/usr/${LIBDIR}")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
endfunction()

if(MODE STREQUAL "pkg-config")
  # The .pc files say prefix=/usr: the sysroot puts the unpacked tree in front.
  set(pkg_env ${CMAKE_COMMAND} -E env PKG_CONFIG_SYSROOT_DIR=${ROOT} PKG_CONFIG_LIBDIR=${libdir}/pkgconfig
              PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 ${PKG_CONFIG})
  foreach(linkage shared static)
    if(linkage STREQUAL "shared")
      set(static_flags "")
    else()
      set(static_flags --static)
    endif()
    execute_process(COMMAND ${pkg_env} ${static_flags} --cflags --libs ${MODULES} RESULT_VARIABLE result
                    OUTPUT_VARIABLE flags ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "pkg-config ${static_flags} --cflags --libs ${MODULES} failed:\n${flags}")
    endif()
    message("pkg-config ${static_flags}: ${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(linkage STREQUAL "shared")
      run_step(${CC} ${SOURCE} -o ${WORK}/consumer_shared ${flags})
    else()
      run_step(${CC} -static ${SOURCE} -o ${WORK}/consumer_static ${flags})
    endif()
  endforeach()
  # Every object of a static library links with its Libs.private alone: a
  # member whose internal library was left out of the archive fails here
  # even when the program above needs none of it.
  file(WRITE ${WORK}/empty.c "int main(void) { return 0; }\n")
  foreach(module IN LISTS MODULES)
    execute_process(COMMAND ${pkg_env} --static --libs ${module} OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run_step(${CC} -static ${WORK}/empty.c -o ${WORK}/whole_${module} -Wl,--whole-archive ${libdir}/lib${module}.a
             -Wl,--no-whole-archive ${flags})
  endforeach()
elseif(MODE STREQUAL "cmake")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK} -G ${GENERATOR}
                          -DCMAKE_C_COMPILER=${CC} -DCMAKE_PREFIX_PATH=${ROOT}/usr -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                          -DROOT=${ROOT} -DSOURCE=${SOURCE} "-DMODULES=${MODULES}" "-DVERSIONS=${VERSIONS}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the consumer project does not configure (${result}):\n${out}")
  endif()
  run_step(${CMAKE_COMMAND} --build ${WORK})
else()
  message(FATAL_ERROR "MODE is pkg-config or cmake, not '${MODE}'")
endif()

if(EXPECTED_FILE)
  set(expected_file "${EXPECTED_FILE}")
else()
  list(JOIN EXPECTED_LINES "\n" expected)
  file(WRITE ${WORK}/expected.txt "${expected}\n")
  set(expected_file ${WORK}/expected.txt)
endif()
if(INPUT)
  set(input INPUT_FILE ${INPUT})
endif()
foreach(linkage shared static)
  set(program ${WORK}/consumer_${linkage})
  execute_process(COMMAND "${READELF}" -d ${program} OUTPUT_VARIABLE dynamic)
  foreach(module IN LISTS MODULES)
    set(needed FALSE)
    if(dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[lib${module}\\.so\\.[0-9]+\\]")
      set(needed TRUE)
    endif()
    if(linkage STREQUAL "shared" AND NOT needed)
      message(FATAL_ERROR "consumer_shared does not load lib${module}.so:\n${dynamic}")
    elseif(linkage STREQUAL "static" AND needed)
      message(FATAL_ERROR "consumer_static loads lib${module}.so:\n${dynamic}")
    endif()
  endforeach()
  # Only the shared build is told where the unpacked libraries are.
  if(linkage STREQUAL "shared")
    set(env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir})
  else()
    set(env "")
  endif()
  # The output goes to a file: samples hold zero bytes, which a CMake string cannot.
  set(output ${WORK}/output_${linkage})
  execute_process(COMMAND ${env} ${program} ${ARGS} ${input} RESULT_VARIABLE result OUTPUT_FILE ${output}
                  ERROR_VARIABLE err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${output} ${expected_file} RESULT_VARIABLE differs
                  OUTPUT_QUIET ERROR_QUIET)
  file(SIZE ${output} size)
  if(NOT result EQUAL 0 OR NOT differs EQUAL 0)
    file(SIZE ${expected_file} expected_size)
    if(EXPECTED_FILE)
      set(shown "${size} bytes instead of the ${expected_size} bytes of ${expected_file}")
    else()
      file(READ ${output} out)
      set(shown "\n${out}instead of\n${expected}")
    endif()
    message(FATAL_ERROR "consumer_${linkage} ${ARGS} (status ${result}) wrote ${shown}\n${err}")
  endif()
  if(EXPECTED_FILE)
    message("consumer_${linkage} ${ARGS}: ${size} bytes as expected")
  else()
    file(READ ${output} out)
    message("consumer_${linkage}: ${out}")
  endif()
endforeach()
