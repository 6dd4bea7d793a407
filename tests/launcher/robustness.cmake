# Robustness fixtures and tests: killed parents, many launches at once, deep
# and non-ASCII paths, a full disk. Included from tests/CMakeLists.txt after
# its fixture helpers.
add_fixture_dll(watch_app)
target_link_libraries(watch_app PRIVATE advapi32)

set(ROBUST_FILES ${TEST_DIR}/robust_files)

# Non-ASCII archive names: accented Latin, CJK, and a character outside the
# Basic Multilingual Plane (a surrogate pair in UTF-16).
file(WRITE "${ROBUST_FILES}/unicode/données/日本語/😀 ünïcödé.txt" "unicode\n")
file(WRITE "${ROBUST_FILES}/unicode/😀/é.txt" "é\n")

# Files more than 260 characters below the target directory, and one whose
# archive name is 1019 UTF-16 units long (the launcher reads at most 1023).
string(REPEAT "d" 70 seventy)
file(WRITE "${ROBUST_FILES}/deep/${seventy}1/${seventy}2/${seventy}3/${seventy}4/deep.txt" "deep\n")
string(REPEAT "n" 250 long_part)
file(WRITE "${ROBUST_FILES}/deep/${long_part}/${long_part}/${long_part}/${long_part}/name_at_limit" "long\n")

# pack_robust(EXE [DIR] [onefile options]): the watch application packed for
# this tree's architecture.
function(pack_robust exe)
  add_custom_command(OUTPUT ${E2E}/${exe}
    COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/watch_app/watch_app.dll ${ARGN} -o ${E2E}/${exe}
            --arch ${ONEFILE_ARCH} --launcher-images ${CMAKE_BINARY_DIR}/..
    DEPENDS watch_app launcher_image ${ONEFILE_EXECUTABLE}
    COMMENT "Packing ${exe}")
  set(ROBUST_EXES ${ROBUST_EXES} ${E2E}/${exe} PARENT_SCOPE)
endfunction()

# More than a small temporary folder holds, and not compressible.
add_custom_command(OUTPUT ${ROBUST_FILES}/big/noise.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ROBUST_FILES}/big
  COMMAND head -c 8388608 /dev/urandom > ${ROBUST_FILES}/big/noise.bin
  COMMENT "8 MiB of noise")

# A DLL that an attacker plants, and the watch application packed with a
# DLL beside it that it loads by plain name.
add_fixture_dll(planted)
add_custom_command(OUTPUT ${ROBUST_FILES}/plain/packed_plugin.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ROBUST_FILES}/plain
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:dependency> ${ROBUST_FILES}/plain/packed_plugin.dll
  DEPENDS dependency
  COMMENT "A DLL to load by plain name")

pack_robust(watch_app.exe)
# A launcher image that loads onefile_planted.dll by plain name right after
# its first step, and the watch application packed with it.
set(PLANTED_LOAD_IMAGES ${TEST_DIR}/planted_load_launcher_images)
add_launcher_image(planted_load_launcher_image ${CMAKE_SOURCE_DIR}/launcher/failure_box.cpp
                   ${PLANTED_LOAD_IMAGES}/${ONEFILE_ARCH}/launcher_image
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/planted_load_hook.cpp)
add_custom_command(OUTPUT ${E2E}/planted_load_app.exe
  COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/watch_app/watch_app.dll -o ${E2E}/planted_load_app.exe
          --arch ${ONEFILE_ARCH} --launcher-images ${PLANTED_LOAD_IMAGES}
  DEPENDS watch_app planted_load_launcher_image ${ONEFILE_EXECUTABLE}
  COMMENT "Packing planted_load_app.exe")
set(ROBUST_EXES ${ROBUST_EXES} ${E2E}/planted_load_app.exe)
pack_robust(plain_load_app.exe ${ROBUST_FILES}/plain)
add_custom_command(OUTPUT ${E2E}/plain_load_app.exe APPEND DEPENDS ${ROBUST_FILES}/plain/packed_plugin.dll)
pack_robust(unicode_app.exe ${ROBUST_FILES}/unicode)
pack_robust(deep_app.exe ${ROBUST_FILES}/deep)
pack_robust(big_app.exe ${ROBUST_FILES}/big --level 1)
add_custom_command(OUTPUT ${E2E}/big_app.exe APPEND DEPENDS ${ROBUST_FILES}/big/noise.bin)
add_custom_target(robust_fixtures ALL DEPENDS ${ROBUST_EXES})

target_sources(launcher_unit_tests PRIVATE payload/target_directory_test.cpp)
target_link_libraries(launcher_unit_tests PRIVATE advapi32)
add_dependencies(launcher_unit_tests robust_fixtures)

add_executable(launcher_robustness_tests launcher/robustness_test.cpp launcher/elevated_start_test.cpp)
target_link_libraries(launcher_robustness_tests PRIVATE test_support gtest_main advapi32 ntdll)
target_link_options(launcher_robustness_tests PRIVATE -static)
add_dependencies(launcher_robustness_tests robust_fixtures launcher_probe planted cached_fixtures)
add_windows_tests(launcher_robustness_tests)

# The full disk needs a small file system of its own, mounted from Linux.
add_test(NAME full_disk COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher/full_disk_test.sh
  ${E2E}/big_app.exe ${ONEFILE_ARCH})

# The sample traced with strace -f: one run, one directory. wine64 only: the
# acceptance that matters was seen there, and under the VM's emulation a
# traced Wine start takes minutes.
if(ONEFILE_ARCH STREQUAL "x64")
  add_test(NAME traced_run COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher/traced_run_test.sh
    ${CMAKE_BINARY_DIR}/examples/sample_app.exe ${ONEFILE_ARCH})
endif()
