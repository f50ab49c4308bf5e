# Builds the Debian package from a built tree into a scratch folder and checks
# it: lintian reports no error, no warning and no hardening tag; the control
# file has a Depends field from shlibdeps; the contents are the install tree;
# the packaged programs run.
#   -DBUILD_DIR=<build> -DSCRATCH=<folder> -DEXPECTED=<a;b;c> (paths under /usr)
#   -DCOMPILER_ID=<CMAKE_CXX_COMPILER_ID>
# clang 14 turns no call into a checked one under glibc's fortify (its printf
# wrappers need a GCC builtin), so a clang build may carry
# hardening-no-fortify-functions; the package itself is built with g++.
foreach(tool lintian file dpkg-shlibdeps dpkg-deb)
  string(MAKE_C_IDENTIFIER "${tool}" var)
  find_program(${var} ${tool})
  if(NOT ${var})
    # The test's SKIP_REGULAR_EXPRESSION matches this line.
    message("package check skipped: ${tool} is not installed (apt-get install lintian file dpkg-dev)")
    return()
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${SCRATCH}"
                RESULT_VARIABLE result OUTPUT_VARIABLE cpack_out ERROR_VARIABLE cpack_out)
file(GLOB debs "${SCRATCH}/*.deb")
list(LENGTH debs deb_count)
if(NOT result EQUAL 0 OR NOT deb_count EQUAL 1)
  message(FATAL_ERROR "cpack failed (${result}):\n${cpack_out}")
endif()

execute_process(COMMAND "${dpkg_deb}" --field "${debs}" Depends OUTPUT_VARIABLE depends
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT depends MATCHES "^libc6 ")
  message(FATAL_ERROR "the package's Depends field is '${depends}', not one from shlibdeps")
endif()

# Contents: exactly the expected files (directories aside).
execute_process(COMMAND "${dpkg_deb}" --contents "${debs}" OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "./usr/" "" files "${files}")
string(REPLACE "\n" "" files "${files}")
list(SORT files)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "package contents differ\n  packaged: ${files}\n  expected: ${expected}")
endif()

execute_process(COMMAND "${dpkg_deb}" --extract "${debs}" "${SCRATCH}/root" RESULT_VARIABLE result)
foreach(program IN LISTS expected)
  if(program MATCHES "^bin/")
    execute_process(COMMAND "${SCRATCH}/root/usr/${program}" OUTPUT_VARIABLE banner)
    if(NOT banner MATCHES "version")
      message(FATAL_ERROR "${program} from the package did not run")
    endif()
  endif()
endforeach()

execute_process(COMMAND "${lintian}" --display-info --fail-on error,warning "${debs}"
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE lintian_err)
set(hardening "${report}")
if(COMPILER_ID STREQUAL "Clang" AND hardening MATCHES "hardening-no-fortify-functions")
  message("note: clang build, hardening-no-fortify-functions accepted")
  string(REGEX REPLACE "[^\n]*hardening-no-fortify-functions[^\n]*" "" hardening "${hardening}")
endif()
if(NOT result EQUAL 0 OR hardening MATCHES "hardening-")
  message(FATAL_ERROR "lintian on ${debs} (status ${result}):\n${report}${lintian_err}")
endif()
message("lintian: no errors, warnings or hardening tags for ${debs}\n${report}")
file(REMOVE_RECURSE "${SCRATCH}")
