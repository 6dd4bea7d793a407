# What a start trusts, tried from another process of the same user: a
# swapped executable, forged child variables, the application's own update.
# Included after robustness.cmake and cached_mode.cmake, whose fixtures it
# uses, with the watch application packed once more with its payload after
# the image.
add_custom_command(OUTPUT ${E2E_APPENDED}/watch_app.exe
  COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/watch_app/watch_app.dll -o ${E2E_APPENDED}/watch_app.exe
          --arch ${ONEFILE_ARCH} --launcher-images ${CMAKE_BINARY_DIR}/.. --layout appended
  DEPENDS watch_app launcher_image ${ONEFILE_EXECUTABLE}
  COMMENT "Packing watch_app.exe with its payload after the image")
add_custom_target(start_trust_fixtures ALL DEPENDS ${E2E_APPENDED}/watch_app.exe)

add_executable(launcher_start_trust_tests launcher/start_trust_test.cpp)
target_link_libraries(launcher_start_trust_tests PRIVATE test_support gtest_main advapi32)
target_link_options(launcher_start_trust_tests PRIVATE -static)
add_dependencies(launcher_start_trust_tests start_trust_fixtures robust_fixtures cached_fixtures launcher_probe test_app)
add_windows_tests(launcher_start_trust_tests)

# The paths a start hands on, tried with a dotted folder and its look-alike.
add_executable(launcher_look_alike_tests launcher/look_alike_test.cpp)
target_link_libraries(launcher_look_alike_tests PRIVATE test_support gtest_main advapi32)
target_link_options(launcher_look_alike_tests PRIVATE -static)
add_dependencies(launcher_look_alike_tests placed_fixtures robust_fixtures cached_fixtures test_program_console planted)
add_windows_tests(launcher_look_alike_tests)

target_sources(launcher_unit_tests PRIVATE shutdown/relaunch_watch_test.cpp)
