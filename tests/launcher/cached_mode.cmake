# The cached mode: the watch application packed with a --target-dir that
# names one directory for every run, in two builds of different content and
# one large enough to be stopped half-way. Included after robustness.cmake.
set(CACHED_FILES ${TEST_DIR}/cached_files)
file(WRITE "${CACHED_FILES}/v1/version.txt" "1")
file(WRITE "${CACHED_FILES}/v2/version.txt" "2")
file(WRITE "${CACHED_FILES}/v2/sub/more.txt" "more")
add_custom_command(OUTPUT ${CACHED_FILES}/big/noise.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CACHED_FILES}/big
  COMMAND head -c 50331648 /dev/urandom > ${CACHED_FILES}/big/noise.bin
  COMMENT "48 MiB of noise")

# pack_cached(EXE DIR): every build names {TEMP}\cached\app.
function(pack_cached exe dir)
  add_custom_command(OUTPUT ${E2E}/${exe}
    COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/watch_app/watch_app.dll ${dir} -o ${E2E}/${exe}
            --arch ${ONEFILE_ARCH} --launcher-images ${CMAKE_BINARY_DIR}/.. --product app --level 1
            --target-dir "{TEMP}\\cached\\{PRODUCT}"
    DEPENDS watch_app launcher_image ${ONEFILE_EXECUTABLE}
    COMMENT "Packing ${exe}"
    VERBATIM)
  set(CACHED_EXES ${CACHED_EXES} ${E2E}/${exe} PARENT_SCOPE)
endfunction()

pack_cached(cached_v1.exe ${CACHED_FILES}/v1)
pack_cached(cached_v2.exe ${CACHED_FILES}/v2)
pack_cached(cached_big.exe ${CACHED_FILES}/big)
add_custom_command(OUTPUT ${E2E}/cached_big.exe APPEND DEPENDS ${CACHED_FILES}/big/noise.bin)
add_custom_target(cached_fixtures ALL DEPENDS ${CACHED_EXES})

add_executable(launcher_cached_tests launcher/cached_mode_test.cpp)
target_link_libraries(launcher_cached_tests PRIVATE test_support gtest_main advapi32)
target_link_options(launcher_cached_tests PRIVATE -static)
add_dependencies(launcher_cached_tests cached_fixtures robust_fixtures)
add_windows_tests(launcher_cached_tests)
