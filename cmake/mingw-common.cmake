# Shared by both mingw-w64 toolchain files. The -posix compilers are used for
# everything (launcher image, sample application, tests) so that one C++ runtime
# flavour is linked throughout.
set(CMAKE_C_COMPILER   /usr/bin/${ONEFILE_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${ONEFILE_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${ONEFILE_TRIPLE}-windres)
set(CMAKE_AR           /usr/bin/${ONEFILE_TRIPLE}-ar)
set(CMAKE_RANLIB       /usr/bin/${ONEFILE_TRIPLE}-ranlib)
set(CMAKE_OBJDUMP      /usr/bin/${ONEFILE_TRIPLE}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${ONEFILE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh --arch ${ONEFILE_ARCH})
