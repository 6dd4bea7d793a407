# Where a start extracts: the machine policy's folder, the user's own
# variable, and an elevated start's refuge from a volume that keeps no
# permissions. Included after robustness.cmake, whose watch application it
# packs, with a launcher image whose system calls the tests choose
# (tests/support/fault_switch.cpp): the elevation query, the volume's flags.
set(SWITCHED_LAUNCHER_IMAGES ${TEST_DIR}/switched_launcher_images)
add_launcher_image(switched_launcher_image ${CMAKE_SOURCE_DIR}/launcher/failure_box.cpp
                   ${SWITCHED_LAUNCHER_IMAGES}/${ONEFILE_ARCH}/launcher_image
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/fault_switch.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/system_call_faults.cpp)

# pack_placed(EXE [onefile options]): the watch application with the switched image.
function(pack_placed exe)
  add_custom_command(OUTPUT ${E2E}/${exe}
    COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/watch_app/watch_app.dll -o ${E2E}/${exe}
            --arch ${ONEFILE_ARCH} --launcher-images ${SWITCHED_LAUNCHER_IMAGES} ${ARGN}
    DEPENDS watch_app switched_launcher_image ${ONEFILE_EXECUTABLE}
    COMMENT "Packing ${exe}"
    VERBATIM)
  set(PLACED_EXES ${PLACED_EXES} ${E2E}/${exe} PARENT_SCOPE)
endfunction()
pack_placed(placed_run.exe)
pack_placed(placed_cached.exe --product app --target-dir "{CACHE_DIR}\\placed\\{PRODUCT}")
# {TEMP}'s counterpart, for starts without the policy: %LOCALAPPDATA% is not
# the test's own folder.
pack_placed(placed_temp_cached.exe --product app --target-dir "{TEMP}\\placed\\{PRODUCT}")
add_custom_target(placed_fixtures ALL DEPENDS ${PLACED_EXES})

add_executable(launcher_place_tests launcher/extraction_place_test.cpp)
target_link_libraries(launcher_place_tests PRIVATE test_support gtest_main advapi32)
target_link_options(launcher_place_tests PRIVATE -static)
add_dependencies(launcher_place_tests placed_fixtures launcher_probe planted)
add_windows_tests(launcher_place_tests SERIAL)
