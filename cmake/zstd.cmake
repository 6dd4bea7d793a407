# zstd from Debian's libzstd source package (unpacked by scripts/install-deps.sh),
# compiled for the target architecture. The launcher links the decoder only;
# the tests also link the encoder to make payloads of their own.
set(ZSTD_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/deps/zstd" CACHE PATH "zstd source tree")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(FATAL_ERROR "zstd sources not found in ${ZSTD_SOURCE_DIR}: run scripts/install-deps.sh")
endif()
file(GLOB ZSTD_COMMON_SOURCES ${ZSTD_SOURCE_DIR}/lib/common/*.c)
file(GLOB ZSTD_DECOMPRESS_SOURCES ${ZSTD_SOURCE_DIR}/lib/decompress/*.c)
file(GLOB ZSTD_COMPRESS_SOURCES ${ZSTD_SOURCE_DIR}/lib/compress/*.c)

# The hand-written x86-64 Huffman decoder is ELF-flavoured assembly; the C
# path is used on both architectures instead. Legacy formats are never read.
set(ZSTD_DEFINES ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_MULTITHREAD_SUPPORT_DEFAULT=0)

add_library(zstd_decoder STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES})
target_include_directories(zstd_decoder PUBLIC ${ZSTD_SOURCE_DIR}/lib)
target_compile_definitions(zstd_decoder PRIVATE ${ZSTD_DEFINES})
target_compile_options(zstd_decoder PRIVATE -O3)
set_target_properties(zstd_decoder PROPERTIES EXCLUDE_FROM_ALL TRUE)

# zstd_full for the tests; zstd_threaded, with its worker threads, for
# onefile on both systems (on Windows zstd wraps the system's own thread
# calls), so that both compress on several cores and write the same bytes.
foreach(library zstd_full zstd_threaded)
  add_library(${library} STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES} ${ZSTD_COMPRESS_SOURCES})
  target_include_directories(${library} PUBLIC ${ZSTD_SOURCE_DIR}/lib)
  target_compile_definitions(${library} PRIVATE ${ZSTD_DEFINES})
  target_compile_options(${library} PRIVATE -O3)
  set_target_properties(${library} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endforeach()
target_compile_definitions(zstd_threaded PRIVATE ZSTD_MULTITHREAD)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(zstd_threaded PUBLIC Threads::Threads)
endif()
