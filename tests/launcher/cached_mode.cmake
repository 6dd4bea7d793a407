# The cached mode: the watch application packed with a --target-dir that
# names one directory for every run, in two builds of different content, a
# tree of nested folders, one large enough to be stopped half-way, and
# versions side by side for --keep-versions.
# Included after robustness.cmake.
set(CACHED_FILES ${TEST_DIR}/cached_files)
file(WRITE "${CACHED_FILES}/v1/version.txt" "1")
file(WRITE "${CACHED_FILES}/v2/version.txt" "2")
file(WRITE "${CACHED_FILES}/v2/sub/more.txt" "more")
# In name order the top's DLL comes first, then sub\deeper, sub, and the
# top again: the check goes back to folders it listed before.
file(WRITE "${CACHED_FILES}/tree/version.txt" "1")
file(WRITE "${CACHED_FILES}/tree/sub/deeper/deep.txt" "deep")
file(WRITE "${CACHED_FILES}/tree/sub/more.txt" "more")
file(WRITE "${CACHED_FILES}/tree/sub/zz.txt" "zz")
add_custom_command(OUTPUT ${CACHED_FILES}/big/noise.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CACHED_FILES}/big
  COMMAND head -c 50331648 /dev/urandom > ${CACHED_FILES}/big/noise.bin
  COMMENT "48 MiB of noise")

# A launcher image that shares every cached check with its child, however
# small the record: the real one checks a record this small alone.
set(SHARED_CHECK_LAUNCHER_IMAGES ${TEST_DIR}/shared_check_launcher_images)
add_launcher_image(shared_check_launcher_image ${CMAKE_SOURCE_DIR}/launcher/failure_box.cpp
                   ${SHARED_CHECK_LAUNCHER_IMAGES}/${ONEFILE_ARCH}/launcher_image
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/shared_check_always.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/system_call_faults.cpp)

# pack_watch(EXE DIR SPEC [OPTIONS...]): the watch application with DIR's
# files and the --target-dir SPEC, around the launcher image in
# WATCH_IMAGES (the real one when unset).
function(pack_watch exe dir spec)
  if(NOT WATCH_IMAGES)
    set(WATCH_IMAGES ${CMAKE_BINARY_DIR}/..)
  endif()
  add_custom_command(OUTPUT ${E2E}/${exe}
    COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/watch_app/watch_app.dll ${dir} -o ${E2E}/${exe}
            --arch ${ONEFILE_ARCH} --launcher-images ${WATCH_IMAGES} --level 1 --target-dir ${spec} ${ARGN}
    DEPENDS watch_app launcher_image shared_check_launcher_image ${ONEFILE_EXECUTABLE}
    COMMENT "Packing ${exe}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY CACHED_EXES ${E2E}/${exe})
endfunction()

# Every build of the same product "app" names {TEMP}\cached\app.
foreach(build v1 v2 tree big)
  pack_watch(cached_${build}.exe ${CACHED_FILES}/${build} "{TEMP}\\cached\\{PRODUCT}" --product app)
endforeach()
# The same payloads: the tree whose check the child shares, and the first
# build in a console executable (Ctrl+C reaches it through its console).
set(WATCH_IMAGES ${SHARED_CHECK_LAUNCHER_IMAGES})
pack_watch(cached_tree_shared.exe ${CACHED_FILES}/tree "{TEMP}\\cached\\{PRODUCT}" --product app)
unset(WATCH_IMAGES)
pack_watch(cached_console.exe ${CACHED_FILES}/v1 "{TEMP}\\cached\\{PRODUCT}" --product app --console)

# The same files with the payload after the image, where the parent reads it
# from its own file: {TEMP}\cached\appended.
pack_watch(cached_appended.exe ${CACHED_FILES}/v1 "{TEMP}\\cached\\{PRODUCT}" --product appended --layout appended)

# Versions side by side in {TEMP}\versions: keepN_vK.exe is version K.0.0.0
# of "app" built with --keep-versions N (0: without the option); another
# product of the same template shares the folder.
foreach(keep 0 1 2)
  set(keep_option)
  if(keep)
    set(keep_option --keep-versions ${keep})
  endif()
  foreach(version 1 2 3)
    pack_watch(keep${keep}_v${version}.exe ${CACHED_FILES}/v1 "{TEMP}\\versions\\{VERSION}" --product app
               --version ${version}.0.0.0 ${keep_option})
  endforeach()
endforeach()
pack_watch(other_product.exe ${CACHED_FILES}/v1 "{TEMP}\\versions\\{VERSION}" --product other --version 9.0.0.0)
add_custom_command(OUTPUT ${E2E}/cached_big.exe APPEND DEPENDS ${CACHED_FILES}/big/noise.bin)
get_property(CACHED_EXES GLOBAL PROPERTY CACHED_EXES)
add_custom_target(cached_fixtures ALL DEPENDS ${CACHED_EXES})

add_executable(launcher_cached_tests launcher/cached_mode_test.cpp)
target_link_libraries(launcher_cached_tests PRIVATE test_support gtest_main advapi32)
target_link_options(launcher_cached_tests PRIVATE -static)
add_dependencies(launcher_cached_tests cached_fixtures robust_fixtures dll_host)
add_windows_tests(launcher_cached_tests)
