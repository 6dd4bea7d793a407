# Cross build for 64-bit Windows: the architecture the test suite runs under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ONEFILE_TRIPLE x86_64-w64-mingw32)
set(ONEFILE_ARCH x64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
