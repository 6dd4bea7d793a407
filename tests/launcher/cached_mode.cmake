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

# pack_watch(EXE DIR SPEC [OPTIONS...]): the watch application with DIR's
# files and the --target-dir SPEC.
function(pack_watch exe dir spec)
  add_custom_command(OUTPUT ${E2E}/${exe}
    COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/watch_app/watch_app.dll ${dir} -o ${E2E}/${exe}
            --arch ${ONEFILE_ARCH} --launcher-images ${CMAKE_BINARY_DIR}/.. --level 1 --target-dir ${spec} ${ARGN}
    DEPENDS watch_app launcher_image ${ONEFILE_EXECUTABLE}
    COMMENT "Packing ${exe}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY CACHED_EXES ${E2E}/${exe})
endfunction()

# Every build of the same product "app" names {TEMP}\cached\app.
foreach(build v1 v2 tree big)
  pack_watch(cached_${build}.exe ${CACHED_FILES}/${build} "{TEMP}\\cached\\{PRODUCT}" --product app)
endforeach()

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
add_dependencies(launcher_cached_tests cached_fixtures robust_fixtures)
add_windows_tests(launcher_cached_tests)
