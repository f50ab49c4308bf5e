# Builds the Debian packages from a built tree into a scratch folder and checks
# them: each package's contents and Depends field; a library package's shlibs,
# symbols and ldconfig trigger, its symbols file matching the symbols the
# packaged library exports (dpkg-gensymbols); the packaged programs run;
# lintian reports no error, no warning and no hardening tag for any package.
# Every package is then unpacked into <scratch>/root for the tests of the
# library's users (the test fixture debian_packages).
#   -DBUILD_DIR=<build> -DSCRATCH=<folder> -DVERSION=<package version>
#   -DLIBDIR=<the libraries' folder under /usr>
#   -DPACKAGES=<a;b;c>, and for each package p:
#     -DFILES_<p>=<paths under /usr>  exactly its files (directories aside)
#     -DDEPENDS_<p>=<regexes>         entries its Depends field must have
#     -DDEPENDS_ONLY_<p>=ON           and no other (else shlibdeps' may follow)
#     -DLIBRARY_<p>=<path under /usr> for a library package: the shared library
#   -DCOMPILER_ID=<CMAKE_CXX_COMPILER_ID> -DNM=<nm>
# clang 14 turns no call into a checked one under glibc's fortify (its printf
# wrappers need a GCC builtin), so a clang build may carry
# hardening-no-fortify-functions; the package itself is built with g++.
foreach(tool lintian file dpkg-shlibdeps dpkg-deb dpkg-gensymbols)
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
list(LENGTH PACKAGES package_count)
if(NOT result EQUAL 0 OR NOT deb_count EQUAL package_count)
  message(FATAL_ERROR "cpack failed (${result}, ${deb_count} of ${package_count} packages):\n${cpack_out}")
endif()

set(root "${SCRATCH}/root")
foreach(package IN LISTS PACKAGES)
  file(GLOB deb "${SCRATCH}/${package}_${VERSION}_*.deb")
  if(NOT deb)
    message(FATAL_ERROR "no package ${package}_${VERSION} among ${debs}")
  endif()

  execute_process(COMMAND "${dpkg_deb}" --field "${deb}" Depends OUTPUT_VARIABLE depends
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Each pattern matches an entry of its own; the other entries are those of
  # shlibdeps ("<package> (>= <version>)"), or none with DEPENDS_ONLY.
  string(REPLACE ", " ";" rest "${depends}")
  foreach(pattern IN LISTS DEPENDS_${package})
    set(found "")
    foreach(entry IN LISTS rest)
      if(entry MATCHES "^${pattern}$")
        set(found ${entry})
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${package}'s Depends field '${depends}' has no entry '${pattern}'")
    endif()
    list(REMOVE_ITEM rest ${found})
  endforeach()
  foreach(entry IN LISTS rest)
    if(DEPENDS_ONLY_${package} OR NOT entry MATCHES "^[a-z0-9][a-z0-9.+-]* \\(>= [^)]+\\)$")
      message(FATAL_ERROR "${package}'s Depends field '${depends}' has the stray entry '${entry}'")
    endif()
  endforeach()

  # Contents: exactly the expected files (directories aside).
  execute_process(COMMAND "${dpkg_deb}" --contents "${deb}" OUTPUT_VARIABLE listing)
  string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" files "${listing}")
  string(REGEX REPLACE " -> [^\n]*" "" files "${files}")
  string(REPLACE "./usr/" "" files "${files}")
  string(REPLACE "\n" "" files "${files}")
  list(SORT files)
  set(expected ${FILES_${package}})
  list(SORT expected)
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "${package}'s contents differ\n  packaged: ${files}\n  expected: ${expected}")
  endif()
  execute_process(COMMAND "${dpkg_deb}" --extract "${deb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)

  if(LIBRARY_${package})
    set(control "${SCRATCH}/${package}.control")
    execute_process(COMMAND "${dpkg_deb}" --control "${deb}" "${control}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(script postinst postrm)
      if(EXISTS "${control}/${script}")
        message(FATAL_ERROR "${package} has a ${script}; the ldconfig trigger is all it needs")
      endif()
    endforeach()
    file(READ "${control}/triggers" triggers)
    file(READ "${control}/shlibs" shlibs)
    if(NOT triggers STREQUAL "activate-noawait ldconfig\n" OR NOT shlibs MATCHES " ${package} \\(>= ${VERSION}\\)")
      message(FATAL_ERROR "${package}'s triggers or shlibs file is wrong:\n${triggers}${shlibs}")
    endif()
    # The symbols file names exactly what the library exports: dpkg-gensymbols
    # -c4 fails on an exported symbol the file lacks, the comparison with nm on
    # a listed one the library lacks.
    file(STRINGS "${control}/symbols" listed REGEX "^ ")
    list(TRANSFORM listed REPLACE "^ ([^@ ]+)@.*" "\\1")
    list(SORT listed)
    execute_process(COMMAND "${NM}" -D --defined-only "${root}/usr/${LIBRARY_${package}}" OUTPUT_VARIABLE exported
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]+" exported "${exported}")
    list(TRANSFORM exported REPLACE "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+).*" "\\1")
    list(SORT exported)
    if(NOT listed STREQUAL exported)
      message(FATAL_ERROR "${package}'s symbols file lists ${listed}; the library exports ${exported}")
    endif()
    execute_process(COMMAND "${dpkg_gensymbols}" -v${VERSION} -p${package} -P${root} -e${root}/usr/${LIBRARY_${package}}
                            -I${control}/symbols -O${SCRATCH}/${package}.symbols -c4
                    RESULT_VARIABLE result OUTPUT_VARIABLE diff ERROR_VARIABLE diff)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${package}'s symbols file does not match its library:\n${diff}")
    endif()
  endif()
endforeach()

# The programs run from the unpacked packages, with their libraries.
foreach(package IN LISTS PACKAGES)
  foreach(program IN LISTS FILES_${package})
    if(program MATCHES "^bin/")
      execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/usr/${LIBDIR} ${root}/usr/${program}
                      OUTPUT_VARIABLE banner)
      if(NOT banner MATCHES "version")
        message(FATAL_ERROR "${program} from the package did not run")
      endif()
    endif()
  endforeach()
endforeach()

execute_process(COMMAND "${lintian}" --display-info --fail-on error,warning ${debs}
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE lintian_err)
set(hardening "${report}")
if(COMPILER_ID STREQUAL "Clang" AND hardening MATCHES "hardening-no-fortify-functions")
  message("note: clang build, hardening-no-fortify-functions accepted")
  string(REGEX REPLACE "[^\n]*hardening-no-fortify-functions[^\n]*" "" hardening "${hardening}")
endif()
if(NOT result EQUAL 0 OR hardening MATCHES "hardening-")
  message(FATAL_ERROR "lintian on ${debs} (status ${result}):\n${report}${lintian_err}")
endif()
message("lintian: no errors, warnings or hardening tags for ${PACKAGES}\n${report}")
