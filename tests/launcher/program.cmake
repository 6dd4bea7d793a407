# Programs packed as they are: a console and a windowed build of the test
# program, with a data file and a DLL it loads beside it, and Lua's own
# interpreter built from Debian's source with a module and a data file.
# Included from tests/CMakeLists.txt after its fixture helpers.
set(PROGRAM_FILES ${FIXTURES}/program_files)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/launcher/fixtures/program/data.txt ${PROGRAM_FILES}/data.txt COPYONLY)
add_library(plugin SHARED launcher/fixtures/program/plugin.cpp)
set_target_properties(plugin PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${PROGRAM_FILES})
target_link_options(plugin PRIVATE -static -s)

# test_program (console) and test_program_windowed, from one source.
foreach(kind console windowed)
  set(target test_program_${kind})
  add_executable(${target} launcher/fixtures/test_program.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/launcher/fixtures)
  target_link_options(${target} PRIVATE -municode -static -s $<$<STREQUAL:${kind},windowed>:-mwindows>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME test_program RUNTIME_OUTPUT_DIRECTORY ${FIXTURES}/${target})
endforeach()

# pack_program(EXE PROGRAM_TARGET DIR [onefile options]): without --arch,
# onefile takes the program's own, and without --execution-level the level
# it asks for (none: asInvoker; tests/tools/independent_checks.sh reads it).
function(pack_program exe program dir)
  add_custom_command(OUTPUT ${E2E}/${exe}
    COMMAND ${ONEFILE_EXECUTABLE} build $<TARGET_FILE:${program}> ${dir} -o ${E2E}/${exe}
            --launcher-images ${CMAKE_BINARY_DIR}/.. ${ARGN}
    DEPENDS ${program} plugin launcher_image ${ONEFILE_EXECUTABLE}
    COMMENT "Packing ${exe}"
    VERBATIM)
  set(PROGRAM_EXES ${PROGRAM_EXES} ${E2E}/${exe} PARENT_SCOPE)
endfunction()
# Without --target-dir a program runs from one folder, {CACHE_DIR}\onefile\PRODUCT:
# each executable its own product, so that no two swap one folder.
pack_program(program_console.exe test_program_console ${PROGRAM_FILES} --product program_console)
pack_program(program_windowed.exe test_program_windowed ${PROGRAM_FILES} --arch ${ONEFILE_ARCH}
             --product program_windowed)
pack_program(program_appended.exe test_program_console ${PROGRAM_FILES} --layout appended
             --product program_appended)
pack_program(program_per_run.exe test_program_console ${PROGRAM_FILES}
             --target-dir "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}")
pack_program(program_cached.exe test_program_console ${PROGRAM_FILES} --product program --level 1
             --target-dir "{TEMP}\\cached_program\\{PRODUCT}")
pack_program(program_app_id.exe test_program_windowed ${PROGRAM_FILES} --product program_app_id
             --app-id Zorbel.Test.Program)
# Two builds of one product, the second with other files: an update.
set(PROGRAM_FILES_V2 ${FIXTURES}/program_files_v2)
file(WRITE ${PROGRAM_FILES_V2}/data.txt "data of the second build")
file(WRITE ${PROGRAM_FILES_V2}/new.txt "new in the second build")
pack_program(program_update_v1.exe test_program_console ${PROGRAM_FILES} --product program_update)
pack_program(program_update_v2.exe test_program_console ${PROGRAM_FILES_V2} --product program_update)
# A program that ships inside its tree: bin\test_program.exe beside lib\.
set(PROGRAM_TREE ${FIXTURES}/program_tree)
file(WRITE ${PROGRAM_TREE}/lib/data.txt "data in lib, beside bin")
add_custom_command(OUTPUT ${PROGRAM_TREE}/bin/test_program.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:test_program_console> ${PROGRAM_TREE}/bin/test_program.exe
  DEPENDS test_program_console)
add_custom_command(OUTPUT ${E2E}/program_in_tree.exe
  COMMAND ${ONEFILE_EXECUTABLE} build ${PROGRAM_TREE}/bin/test_program.exe ${PROGRAM_TREE} -o ${E2E}/program_in_tree.exe
          --launcher-images ${CMAKE_BINARY_DIR}/.. --product program_in_tree
  DEPENDS ${PROGRAM_TREE}/bin/test_program.exe launcher_image ${ONEFILE_EXECUTABLE}
  COMMENT "Packing program_in_tree.exe"
  VERBATIM)
list(APPEND PROGRAM_EXES ${E2E}/program_in_tree.exe)

# Lua 5.4 for Windows as its own makefile's mingw target builds it: the
# library as lua54.dll, the interpreter linked against it.
set(LUA_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/deps/lua/src" CACHE PATH "Lua's sources (Debian's lua5.4)")
if(NOT EXISTS "${LUA_SOURCE_DIR}/lua.c")
  message(FATAL_ERROR "Lua's sources not found in ${LUA_SOURCE_DIR}: run scripts/install-deps.sh")
endif()
file(GLOB LUA_LIBRARY_SOURCES ${LUA_SOURCE_DIR}/*.c)
list(REMOVE_ITEM LUA_LIBRARY_SOURCES ${LUA_SOURCE_DIR}/lua.c ${LUA_SOURCE_DIR}/luac.c ${LUA_SOURCE_DIR}/onelua.c)
set(LUA_FILES ${FIXTURES}/lua_files)
add_library(lua54 SHARED ${LUA_LIBRARY_SOURCES})
target_compile_definitions(lua54 PUBLIC LUA_BUILD_AS_DLL)
target_compile_options(lua54 PRIVATE -w)
set_target_properties(lua54 PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${LUA_FILES})
target_link_options(lua54 PRIVATE -static -s)
add_executable(lua ${LUA_SOURCE_DIR}/lua.c)
target_link_libraries(lua PRIVATE lua54)
target_compile_options(lua PRIVATE -w)
target_link_options(lua PRIVATE -static -s)
set_target_properties(lua PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${FIXTURES}/lua)
# The interpreter unpacked, with its library beside it, to compare with.
add_custom_command(TARGET lua POST_BUILD COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lua54> ${FIXTURES}/lua/)
foreach(file greet.lua greeting.txt)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/launcher/fixtures/lua/${file} ${LUA_FILES}/${file} COPYONLY)
endforeach()
add_custom_command(OUTPUT ${E2E}/lua.exe
  COMMAND ${ONEFILE_EXECUTABLE} build $<TARGET_FILE:lua> ${LUA_FILES} -o ${E2E}/lua.exe
          --launcher-images ${CMAKE_BINARY_DIR}/.. --product Lua
  DEPENDS lua lua54 launcher_image ${ONEFILE_EXECUTABLE}
  COMMENT "Packing Lua"
  VERBATIM)
add_custom_target(program_fixtures ALL DEPENDS ${PROGRAM_EXES} ${E2E}/lua.exe)

add_executable(launcher_program_tests launcher/program_test.cpp)
target_link_libraries(launcher_program_tests PRIVATE test_support gtest_main)
target_link_options(launcher_program_tests PRIVATE -static)
add_dependencies(launcher_program_tests program_fixtures)
add_windows_tests(launcher_program_tests)
