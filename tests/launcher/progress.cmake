# The progress window and line (onefile build --progress), seen under a
# virtual X server. Included from tests/CMakeLists.txt after robustness.cmake
# (its 8 MiB of noise is the slow payload's bulk).
add_fixture_dll(progress_app)
target_link_libraries(progress_app PRIVATE user32)

# A launcher image whose extraction pauses at every decoder call.
set(PACED_LAUNCHER_IMAGES ${TEST_DIR}/paced_launcher_images)
add_launcher_image(paced_launcher_image ${CMAKE_SOURCE_DIR}/launcher/failure_box.cpp
                   ${PACED_LAUNCHER_IMAGES}/${ONEFILE_ARCH}/launcher_image
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/paced_progress.cpp)

# The same noise one folder down: the last entry of a payload lies in a folder.
add_custom_command(OUTPUT ${ROBUST_FILES}/nested/sub/noise.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ROBUST_FILES}/nested/sub
  COMMAND ${CMAKE_COMMAND} -E copy ${ROBUST_FILES}/big/noise.bin ${ROBUST_FILES}/nested/sub/noise.bin
  DEPENDS ${ROBUST_FILES}/big/noise.bin)

# pack_progress(EXE APP IMAGES FILES [onefile options]): the application APP
# and the folder FILES (below ROBUST_FILES, the noise), --progress, product
# "Progress Test".
function(pack_progress exe app images files)
  add_custom_command(OUTPUT ${E2E}/${exe}
    COMMAND ${ONEFILE_EXECUTABLE} build ${FIXTURES}/${app}/${app}.dll ${ROBUST_FILES}/${files} -o ${E2E}/${exe}
            --arch ${ONEFILE_ARCH} --launcher-images ${images} --product "Progress Test" --level 1 --progress ${ARGN}
    DEPENDS ${app} paced_launcher_image launcher_image ${ONEFILE_EXECUTABLE} ${ROBUST_FILES}/big/noise.bin
            ${ROBUST_FILES}/nested/sub/noise.bin
    COMMENT "Packing ${exe}"
    VERBATIM)
  set(PROGRESS_EXES ${PROGRESS_EXES} ${E2E}/${exe} PARENT_SCOPE)
endfunction()
pack_progress(progress_slow.exe progress_app ${PACED_LAUNCHER_IMAGES} big)
pack_progress(progress_slow_nested.exe progress_app ${PACED_LAUNCHER_IMAGES} nested)
pack_progress(progress_slow_console.exe progress_app ${PACED_LAUNCHER_IMAGES} big --console)
pack_progress(progress_slow_cached.exe progress_app ${PACED_LAUNCHER_IMAGES} big
              --target-dir "{TEMP}\\progress_cache\\{PRODUCT}")
# The real image and an application that loads no window library: a start
# that ends within half a second shows nothing and loads none.
pack_progress(progress_quick.exe test_app ${CMAKE_BINARY_DIR}/.. big)
add_custom_target(progress_fixtures ALL DEPENDS ${PROGRESS_EXES})

add_executable(progress_watch launcher/progress_watch.cpp)
target_link_libraries(progress_watch PRIVATE test_support)
target_link_options(progress_watch PRIVATE -municode -static)
add_dependencies(progress_watch progress_fixtures)

# Under emulation a Wine process start takes seconds and no X server runs in
# the VM: the window is seen on wine64 only.
if(ONEFILE_ARCH STREQUAL "x64")
  add_test(NAME progress_window COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher/progress_window_test.sh
    ${TEST_DIR} ${ONEFILE_ARCH})
  set_tests_properties(progress_window PROPERTIES TIMEOUT 300)
endif()
