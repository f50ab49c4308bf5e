# An engine as the libraries a user builds against.
#
#   add_engine_library(NAME <name> TARGET <engine target> HEADER_DIR <dir>
#                      VERSION <x.y.z> SOVERSION <n> DESCRIPTION <one line>)
#
# From the engine's static target (its sources compiled with hidden visibility,
# linking the tree's internal static libraries) this builds
#   lib<name>.so.<VERSION>  SONAME lib<name>.so.<SOVERSION>; it exports the
#                           <name>_* symbols and nothing else (a linker version
#                           script), so no C++ internal is part of the ABI;
#   lib<name>.a             the engine's objects and those of every internal
#                           static library it links, so a static user needs
#                           nothing else of this tree,
# and installs them with the headers under HEADER_DIR (HEADER_DIR/<name>/*.h
# lands in include/<name>/), <name>.pc for pkg-config and a CMake package
# config: find_package(<name> CONFIG) gives <name>::<name> (the shared library)
# and <name>::<name>_static.
#
# Install components: <name>_runtime holds the shared library with its SONAME,
# <name>_dev everything a build needs (headers, the .so link, the .a, the .pc
# and the package config). packaging/package.cmake turns them into packages.
#
# The functions the headers declare with <NAME>_API (the prefix in capitals)
# are the library's interface: the test of the exported symbols and the
# Debian symbols file take them from there.
#
# The shared library needs every object position-independent: the hardened
# build is so already, a build without HARDEN gets it for the engine's
# libraries. The sanitizer and fuzz builds make no libraries (ENGINE_LIBRARIES
# is off there): their objects need the sanitizer runtime in every program
# that loads them, and the libraries a user installs come from a release build.
include_guard(GLOBAL)
include(CMakeDependentOption)
include(CheckLinkerFlag)
include(CMakePackageConfigHelpers)

# Libraries go to the multiarch folder (lib/x86_64-linux-gnu on Debian) under
# any prefix: Debian's packages need it, and its loader and pkg-config search
# /usr/local/lib/<multiarch> as well. GNUInstallDirs picks it only for /usr; a
# value it picked by itself (its own help text) is replaced, one given by hand
# stays.
if(CMAKE_LIBRARY_ARCHITECTURE)
  get_property(libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND libdir_help STREQUAL
                                                                                  "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib/<multiarch>)"
                                                                      FORCE)
  endif()
endif()
include(GNUInstallDirs)

cmake_dependent_option(ENGINE_LIBRARIES "Build and install the engines' shared and static libraries" ON
                       "NOT SANITIZE;NOT FUZZ;NOT TSAN" OFF)

set(_engine_library_templates ${CMAKE_CURRENT_LIST_DIR}/../packaging)

# The internal static libraries `target` links, itself first, and what they
# need from outside the tree as linker words (for Libs.private).
function(_engine_link_closure target out_targets out_words)
  set(targets "")
  set(words "")
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${current} INTERFACE_LINK_LIBRARIES)
    else()
      list(APPEND targets ${current})
      get_target_property(deps ${current} LINK_LIBRARIES)
    endif()
    if(NOT deps)
      continue()
    endif()
    foreach(dep IN LISTS deps)
      # Markers of a target_link_libraries call from another folder.
      if(dep MATCHES "^::@")
        continue()
      endif()
      if(dep MATCHES "^\\$<(LINK_ONLY|BUILD_INTERFACE):(.*)>$")
        set(dep ${CMAKE_MATCH_2})
      endif()
      if(dep MATCHES "\\$<")
        message(FATAL_ERROR "add_engine_library(${target}): cannot follow the generator expression ${dep}")
      elseif(dep STREQUAL "Threads::Threads")
        if(CMAKE_THREAD_LIBS_INIT)
          list(APPEND words ${CMAKE_THREAD_LIBS_INIT})
        else()
          # The C library holds the threads; -pthread says so to any linker.
          list(APPEND words -pthread)
        endif()
      elseif(TARGET ${dep})
        get_target_property(imported ${dep} IMPORTED)
        get_target_property(dep_type ${dep} TYPE)
        if(imported OR NOT dep_type MATCHES "^(STATIC|OBJECT|INTERFACE)_LIBRARY$")
          message(FATAL_ERROR "add_engine_library(${target}): ${dep} is not an internal static library")
        endif()
        list(APPEND queue ${dep})
      elseif(dep MATCHES "^-")
        list(APPEND words ${dep})
      else()
        list(APPEND words -l${dep})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES words)
  set(${out_targets} ${targets} PARENT_SCOPE)
  set(${out_words} ${words} PARENT_SCOPE)
endfunction()

function(add_engine_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TARGET;HEADER_DIR;VERSION;SOVERSION;DESCRIPTION" "")
  foreach(key NAME TARGET HEADER_DIR VERSION SOVERSION DESCRIPTION)
    if(NOT DEFINED arg_${key} OR arg_${key} STREQUAL "")
      message(FATAL_ERROR "add_engine_library: ${key} is missing")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_engine_library: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ENGINE_LIBRARIES)
    return()
  endif()
  # The .pc file and the package config find the rest from the prefix.
  foreach(dir CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
    if(IS_ABSOLUTE "${${dir}}")
      message(FATAL_ERROR "add_engine_library: ${dir} must be relative to the prefix, not ${${dir}}")
    endif()
  endforeach()
  if(NOT arg_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$" OR NOT arg_SOVERSION MATCHES "^[0-9]+$")
    message(FATAL_ERROR "add_engine_library: VERSION is major.minor.patch and SOVERSION a number, "
                        "not ${arg_VERSION} and ${arg_SOVERSION}")
  endif()
  get_target_property(engine_type ${arg_TARGET} TYPE)
  if(NOT engine_type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
    message(FATAL_ERROR "add_engine_library: ${arg_TARGET} is a ${engine_type}, not a static or object library")
  endif()
  set(name ${arg_NAME})
  cmake_path(ABSOLUTE_PATH arg_HEADER_DIR NORMALIZE OUTPUT_VARIABLE header_dir)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_library)

  # The interface: every <NAME>_API declaration of a <name>_ function.
  string(TOUPPER ${name} prefix)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${header_dir} ${header_dir}/*.h)
  set(api "")
  foreach(header IN LISTS headers)
    file(READ ${header_dir}/${header} text)
    string(REGEX MATCHALL "${prefix}_API[^;(]*[^A-Za-z0-9_](${name}_[A-Za-z0-9_]+)[ \t\r\n]*\\(" found "${text}")
    foreach(declaration IN LISTS found)
      string(REGEX MATCH "(${name}_[A-Za-z0-9_]+)[ \t\r\n]*\\($" function "${declaration}")
      list(APPEND api ${CMAKE_MATCH_1})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES api)
  list(SORT api)
  if(NOT api)
    message(FATAL_ERROR "add_engine_library(${name}): no ${prefix}_API function in ${header_dir}")
  endif()

  _engine_link_closure(${arg_TARGET} closure link_words)
  if(NOT CMAKE_POSITION_INDEPENDENT_CODE)
    set_target_properties(${closure} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  # What the C++ compiler links by itself beyond the C library (libstdc++ and
  # libm with g++ or clang on Linux): a C program linking the .a names them.
  set(runtime_words "")
  foreach(library IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT library MATCHES "^(c|gcc|gcc_s|gcc_eh)$")
      list(APPEND runtime_words -l${library})
    endif()
  endforeach()
  list(APPEND link_words ${runtime_words})
  list(REMOVE_DUPLICATES link_words)

  # Only <name>_* leaves the shared library.
  set(version_script ${out}/${name}.map)
  file(CONFIGURE OUTPUT ${version_script} CONTENT "{\n  global:\n    ${name}_*;\n  local:\n    *;\n};\n" @ONLY)
  check_linker_flag(CXX "LINKER:--version-script=${version_script}" ENGINE_LINKER_HAS_VERSION_SCRIPT)
  if(NOT ENGINE_LINKER_HAS_VERSION_SCRIPT)
    message(FATAL_ERROR "add_engine_library: the linker takes no version script; the library would export its internals")
  endif()

  set(include_dirs $<BUILD_INTERFACE:${header_dir}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set(objects)
  foreach(library IN LISTS closure)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()

  add_library(${name}_shared SHARED $<TARGET_OBJECTS:${arg_TARGET}>)
  target_link_libraries(${name}_shared PRIVATE ${arg_TARGET})
  target_include_directories(${name}_shared INTERFACE ${include_dirs})
  target_link_options(${name}_shared PRIVATE LINKER:--version-script=${version_script} LINKER:--no-undefined)
  set_target_properties(
    ${name}_shared
    PROPERTIES OUTPUT_NAME ${name}
               EXPORT_NAME ${name}
               VERSION ${arg_VERSION}
               SOVERSION ${arg_SOVERSION}
               LINKER_LANGUAGE CXX
               LINK_DEPENDS ${version_script}
               LIBRARY_OUTPUT_DIRECTORY ${out})

  add_library(${name}_static STATIC ${objects})
  target_include_directories(${name}_static INTERFACE ${include_dirs})
  if(link_words)
    target_link_libraries(${name}_static INTERFACE ${link_words})
  endif()
  set_target_properties(${name}_static PROPERTIES OUTPUT_NAME ${name} EXPORT_NAME ${name}_static
                                                  LINKER_LANGUAGE CXX ARCHIVE_OUTPUT_DIRECTORY ${out})

  # --- installation ---------------------------------------------------------------
  set(runtime ${name}_runtime)
  set(dev ${name}_dev)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(TARGETS ${name}_shared EXPORT ${name}_targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime} NAMELINK_COMPONENT ${dev})
  install(TARGETS ${name}_static EXPORT ${name}_targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${dev})
  # A static archive carries no debug data, compiler notes or comments once
  # stripped (what a stripped package expects of it).
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${name}_static>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${dev})
  install(DIRECTORY ${header_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${dev} FILES_MATCHING PATTERN "*.h")

  # pkg-config: the prefix is the one of the installation (cmake --install
  # --prefix, or /usr in the package), so the file is written when it is
  # installed, straight into its place: two installations at once (the
  # tests make the packages and an install tree together) share no file.
  list(JOIN link_words " " pc_libs_private)
  set(pc_name ${name})
  set(pc_description ${arg_DESCRIPTION})
  set(pc_version ${arg_VERSION})
  set(pc_libdir ${CMAKE_INSTALL_LIBDIR})
  set(pc_includedir ${CMAKE_INSTALL_INCLUDEDIR})
  set(pc_prefix "@CMAKE_INSTALL_PREFIX@")
  configure_file(${_engine_library_templates}/engine.pc.in ${out}/${name}.pc.in @ONLY)
  install(CODE "set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${name}.pc\")
message(STATUS \"Installing: \${pc_file}\")
configure_file(\"${out}/${name}.pc.in\" \"\${pc_file}\" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")" COMPONENT ${dev})

  # The CMake package config.
  install(EXPORT ${name}_targets NAMESPACE ${name}:: FILE ${name}Targets.cmake DESTINATION ${cmake_dir}
          COMPONENT ${dev})
  set(config_name ${name})
  configure_file(${_engine_library_templates}/engine-config.cmake.in ${out}/${name}Config.cmake @ONLY)
  write_basic_package_version_file(${out}/${name}ConfigVersion.cmake VERSION ${arg_VERSION}
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/${name}Config.cmake ${out}/${name}ConfigVersion.cmake DESTINATION ${cmake_dir}
          COMPONENT ${dev})

  # What the packaging and the tests read back.
  set_property(GLOBAL APPEND PROPERTY ENGINE_LIBRARY_NAMES ${name})
  foreach(key VERSION SOVERSION DESCRIPTION)
    set_property(GLOBAL PROPERTY ENGINE_LIBRARY_${name}_${key} "${arg_${key}}")
  endforeach()
  set_property(GLOBAL PROPERTY ENGINE_LIBRARY_${name}_API "${api}")
  set_property(GLOBAL PROPERTY ENGINE_LIBRARY_${name}_HEADERS "${headers}")
endfunction()
