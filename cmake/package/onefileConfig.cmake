# onefile's CMake package, installed as PREFIX/lib/cmake/onefile. After
# find_package(onefile REQUIRED) a project has:
#
#   onefile::onefile   the packer, an imported executable (ONEFILE_EXECUTABLE)
#   onefile::app       an interface library for the application DLL: the
#                      include folder of onefile/app.h and, for 32-bit MinGW,
#                      -Wl,--kill-at so that run_code is exported undecorated
#   onefile_add_executable(NAME APP dll | PROGRAM exe [FILES dir] [ARCH x86|x64]
#                          [CONSOLE | WINDOWED] [ICON f.ico]
#                          [COMPANY text] [PRODUCT text] [VERSION n.n.n.n]
#                          [EXECUTION_LEVEL level] [LEVEL n] [TARGET_DIR spec]
#                          [KEEP_VERSIONS n] [APP_ID id] [FAILURE_DIALOG]
#                          [PROGRESS] [DEPENDS items...])
#
# onefile_add_executable makes NAME an ordinary executable target whose file
# is the packed executable: install(TARGETS NAME), $<TARGET_FILE:NAME> and
# add_test(COMMAND NAME) work as for any program. It is packed again when the
# DLL, a file below FILES, an item of DEPENDS (targets or files made during
# the build) or the icon changes. APP is a DLL target of the same build or a
# DLL file; PROGRAM, in its place, an executable target or file, which the
# packed executable starts as it is. ARCH defaults to the build's own (x64 for
# 64-bit, else x86). CONSOLE or WINDOWED chooses the packed executable's
# subsystem; without either, a program keeps its own and a DLL application
# is windowed. EXECUTION_LEVEL chooses what the executable asks Windows for;
# without it, a program keeps the level its own manifest asks for (asInvoker
# when it names none) and a DLL application asks for requireAdministrator.
# Without ICON, COMPANY, PRODUCT or VERSION a program keeps its own; without
# TARGET_DIR it runs from one folder at every start. APP_ID (programs only)
# names the AppUserModelID of a start without a shortcut.
#
# How: NAME is linked from a one-line stub source, which is regenerated
# whenever an input changes, and onefile then writes the packed executable
# over the linked stub. A failed packing removes the file, so that no stub is
# ever taken for a built program.
if(CMAKE_VERSION VERSION_LESS 3.17)
  set(onefile_FOUND FALSE)
  set(onefile_NOT_FOUND_MESSAGE "onefile's CMake package needs CMake 3.17 or later, not ${CMAKE_VERSION}")
  return()
endif()
include_guard(GLOBAL)

get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

# The packer runs on the build machine, whatever the target's root path:
# bin/onefile where `make install` puts it, onefile.exe at the top of the
# Windows archive.
find_program(ONEFILE_EXECUTABLE NAMES onefile
  HINTS "${_onefile_prefix}/bin" "${_onefile_prefix}"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "the onefile packer")
if(NOT ONEFILE_EXECUTABLE)
  set(onefile_FOUND FALSE)
  set(onefile_NOT_FOUND_MESSAGE
      "no onefile program below ${_onefile_prefix} (bin/onefile, or onefile.exe); install onefile there or set ONEFILE_EXECUTABLE")
  return()
endif()
if(NOT EXISTS "${_onefile_prefix}/include/onefile/app.h")
  set(onefile_FOUND FALSE)
  set(onefile_NOT_FOUND_MESSAGE "${_onefile_prefix}/include/onefile/app.h is missing; install onefile again")
  return()
endif()

if(NOT TARGET onefile::onefile)
  add_executable(onefile::onefile IMPORTED)
  set_target_properties(onefile::onefile PROPERTIES IMPORTED_LOCATION "${ONEFILE_EXECUTABLE}")
endif()
if(NOT TARGET onefile::app)
  add_library(onefile::app INTERFACE IMPORTED)
  set_target_properties(onefile::app PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_onefile_prefix}/include")
  # A 32-bit stdcall export is decorated (run_code@12); the launcher looks up
  # the plain name. MSVC and clang-cl get a linker directive from app.h.
  if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set_target_properties(onefile::app PROPERTIES INTERFACE_LINK_OPTIONS "-Wl,--kill-at")
  endif()
endif()

function(onefile_add_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FAILURE_DIALOG;PROGRESS;CONSOLE;WINDOWED"
                        "APP;PROGRAM;FILES;ARCH;ICON;COMPANY;PRODUCT;VERSION;EXECUTION_LEVEL;LEVEL;TARGET_DIR;KEEP_VERSIONS;APP_ID"
                        "DEPENDS")
  set(where "onefile_add_executable(${name})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unknown arguments '${arg_UNPARSED_ARGUMENTS}'; see ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  endif()
  if(arg_APP AND arg_PROGRAM)
    message(FATAL_ERROR "${where}: give APP (a DLL) or PROGRAM (an executable), not both")
  endif()
  if(arg_PROGRAM)
    set(arg_APP "${arg_PROGRAM}")
  endif()
  if(NOT arg_APP)
    message(FATAL_ERROR "${where}: give APP, the application DLL, or PROGRAM, the program (a target of this build or a file)")
  endif()
  if(arg_CONSOLE AND arg_WINDOWED)
    message(FATAL_ERROR "${where}: CONSOLE and WINDOWED exclude each other")
  endif()
  if(NOT WIN32)
    message(FATAL_ERROR "${where}: a packed executable is a Windows program; configure this project for Windows "
                        "(a mingw-w64 toolchain file, or Visual Studio)")
  endif()
  if(NOT arg_ARCH)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(arg_ARCH x64)
    else()
      set(arg_ARCH x86)
    endif()
  endif()
  if(NOT arg_ARCH MATCHES "^(x86|x64)$")
    message(FATAL_ERROR "${where}: ARCH must be x86 or x64, not '${arg_ARCH}'")
  endif()

  set(inputs ${arg_DEPENDS} "${ONEFILE_EXECUTABLE}")
  if(TARGET ${arg_APP})
    set(app "$<TARGET_FILE:${arg_APP}>")
    list(APPEND inputs ${arg_APP})  # a target: built first, and its file a dependency
  else()
    get_filename_component(app "${arg_APP}" ABSOLUTE)
    list(APPEND inputs "${app}")
  endif()
  set(command build "${app}")
  if(arg_FILES)
    get_filename_component(files "${arg_FILES}" ABSOLUTE)
    list(APPEND command "${files}")
    # Files added or removed later are seen at the next build, which globs again.
    file(GLOB_RECURSE packed LIST_DIRECTORIES false CONFIGURE_DEPENDS "${files}/*")
    list(APPEND inputs ${packed})
  endif()
  list(APPEND command --arch ${arg_ARCH})
  if(arg_ICON)
    get_filename_component(arg_ICON "${arg_ICON}" ABSOLUTE)
    list(APPEND inputs "${arg_ICON}")
  endif()
  foreach(option ICON COMPANY PRODUCT VERSION EXECUTION_LEVEL LEVEL TARGET_DIR KEEP_VERSIONS APP_ID)
    if(DEFINED arg_${option})
      string(TOLOWER "--${option}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND command ${flag} "${arg_${option}}")
    endif()
  endforeach()
  foreach(option FAILURE_DIALOG PROGRESS CONSOLE WINDOWED)
    if(arg_${option})
      string(TOLOWER "--${option}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND command ${flag})
    endif()
  endforeach()

  # The stub: regenerated, and so compiled and linked again, whenever an
  # input changes; the packing follows the link.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(extension c)
  if("CXX" IN_LIST languages)
    set(extension cpp)
  endif()
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}.onefile")
  set(stub "${work}/stub.${extension}")
  file(WRITE "${work}/stub.in" "int main(void) { return 0; }\n")
  add_custom_command(OUTPUT "${stub}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${work}/stub.in" "${stub}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stub}"
    DEPENDS ${inputs}
    COMMENT "Inputs of ${name} changed: it will be packed again"
    VERBATIM)
  add_executable(${name} "${stub}")
  if(MSVC)
    # An incremental link would try to patch the packed file as if it were its own.
    target_link_options(${name} PRIVATE /INCREMENTAL:NO)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DONEFILE_OUTPUT=$<TARGET_FILE:${name}>" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/onefilePack.cmake" --
            "${ONEFILE_EXECUTABLE}" ${command} -o "$<TARGET_FILE:${name}>"
    COMMENT "Packing ${name} with onefile (${arg_ARCH})"
    VERBATIM)
endfunction()

unset(_onefile_prefix)
