# Cross build for 32-bit Windows: the architecture the launcher ships as.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(ONEFILE_TRIPLE i686-w64-mingw32)
set(ONEFILE_ARCH x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
