# Installation and the Debian packages, included from the top folder (CPack
# reads its settings there) after every program and engine library is defined.
#
# Components, one package each:
#   tools               ratemill-tiltback: the programs, their man pages
#   <name>_runtime      lib<name><soversion>: the shared library
#   <name>_dev          lib<name>-dev: headers, .so link, .a, .pc, CMake config
# Every package carries the copyright file and the changelog in its own
# /usr/share/doc/<package>/; a plain `cmake --install` installs only the
# programs' copy of them.
include(GNUInstallDirs)
# Man pages and the changelog are installed gzipped (-n: no name or time stamp,
# so the package's bytes do not depend on when it was built).
find_program(GZIP gzip REQUIRED)
set(tools_package ratemill-tiltback)
set(man_pages ratemill tiltback)
install(TARGETS ratemill tiltback RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set(gzipped ${changelog_gz})
add_custom_command(
  OUTPUT ${changelog_gz}
  COMMAND ${GZIP} -n -9 -f -k ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
foreach(page IN LISTS man_pages)
  set(page_copy ${PROJECT_BINARY_DIR}/man/${page}.1)
  add_custom_command(
    OUTPUT ${page_copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page}.1 ${page_copy}
    COMMAND ${GZIP} -n -9 -f ${page_copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
    VERBATIM)
  list(APPEND gzipped ${page_copy}.gz)
  install(FILES ${page_copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()
add_custom_target(gzipped_docs ALL DEPENDS ${gzipped})
set(package_docs ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog_gz})
install(FILES ${package_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${tools_package} COMPONENT tools)

set(CPACK_PACKAGE_NAME ${tools_package})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ratemill developers <dev@ratemill.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${tools_package})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# shlibs: a program built against one version runs with any later one of the
# same SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# A component's DEPENDS becomes "<package> (= <this version>)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
# A package with a shared library runs ldconfig from its trigger alone.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ldconfig_trigger.cmake)
set(CPACK_GENERATOR "DEB")

# Each package's description: its synopsis on the first line, then one line
# of the long description per list entry (at most 80 columns each).
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${tools_package})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Sample-rate conversion and CD de-emphasis for 16-bit stereo WAVE files\n"
    "ratemill converts 16-bit stereo WAVE files between 32000, 44100 and\n"
    "48000 Hz with one long linear-phase FIR filter (a Kaiser-windowed sinc),\n"
    "at four precision levels.\n"
    "\n"
    "tiltback applies the 50/15 µs de-emphasis curve to 16-bit stereo WAVE\n"
    "files of any rate, with a fixed gain or an automatic gain that puts the\n"
    "loudest sample on a target peak.")
string(JOIN "" CPACK_DEBIAN_TOOLS_DESCRIPTION ${CPACK_DEBIAN_TOOLS_DESCRIPTION})
set(CPACK_COMPONENT_TOOLS_DEPENDS "")

get_property(engine_names GLOBAL PROPERTY ENGINE_LIBRARY_NAMES)
foreach(name IN LISTS engine_names)
  get_property(soversion GLOBAL PROPERTY ENGINE_LIBRARY_${name}_SOVERSION)
  get_property(summary GLOBAL PROPERTY ENGINE_LIBRARY_${name}_DESCRIPTION)
  get_property(api GLOBAL PROPERTY ENGINE_LIBRARY_${name}_API)
  string(TOUPPER ${name}_RUNTIME runtime)
  string(TOUPPER ${name}_DEV dev)
  set(runtime_package lib${name}${soversion})
  set(dev_package lib${name}-dev)
  list(APPEND CPACK_COMPONENT_TOOLS_DEPENDS ${name}_runtime)

  set(CPACK_DEBIAN_${runtime}_PACKAGE_NAME ${runtime_package})
  set(CPACK_DEBIAN_${runtime}_PACKAGE_SECTION "libs")
  set(CPACK_DEBIAN_${runtime}_DESCRIPTION
      "${summary} - shared library\n"
      "The engine of the ${name} program as a C library, with its own\n"
      "instances and buffers: it prints nothing and opens no file.\n"
      "\n"
      "This package holds the shared library.")
  string(JOIN "" CPACK_DEBIAN_${runtime}_DESCRIPTION ${CPACK_DEBIAN_${runtime}_DESCRIPTION})
  # The symbols file lists the functions the headers declare; the test of the
  # exported symbols holds the library to exactly that list.
  set(symbols ${PROJECT_BINARY_DIR}/packaging/${runtime_package}/symbols)
  set(symbols_text "lib${name}.so.${soversion} ${runtime_package} #MINVER#\n* Build-Depends-Package: ${dev_package}\n")
  foreach(function IN LISTS api)
    string(APPEND symbols_text " ${function}@Base ${PROJECT_VERSION}\n")
  endforeach()
  file(WRITE ${symbols} "${symbols_text}")
  set(triggers ${PROJECT_BINARY_DIR}/packaging/${runtime_package}/triggers)
  file(WRITE ${triggers} "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_${runtime}_PACKAGE_CONTROL_EXTRA ${symbols} ${triggers})
  set(CPACK_DEBIAN_${runtime}_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_${dev}_PACKAGE_NAME ${dev_package})
  set(CPACK_DEBIAN_${dev}_PACKAGE_SECTION "libdevel")
  set(CPACK_COMPONENT_${dev}_DEPENDS ${name}_runtime)
  set(CPACK_DEBIAN_${dev}_DESCRIPTION
      "${summary} - development files\n"
      "The engine of the ${name} program as a C library, with its own\n"
      "instances and buffers: it prints nothing and opens no file.\n"
      "\n"
      "This package holds the header ${name}/${name}.h, the static library,\n"
      "the pkg-config file ${name}.pc and the CMake package config:\n"
      "find_package(${name}) gives ${name}::${name} (shared) and\n"
      "${name}::${name}_static.")
  string(JOIN "" CPACK_DEBIAN_${dev}_DESCRIPTION ${CPACK_DEBIAN_${dev}_DESCRIPTION})

  foreach(component IN ITEMS runtime dev)
    string(TOLOWER ${${component}} component_name)
    install(FILES ${package_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${${component}_package}
            COMPONENT ${component_name} EXCLUDE_FROM_ALL)
  endforeach()
endforeach()
include(CPack)
