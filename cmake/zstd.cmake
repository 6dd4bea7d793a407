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

add_library(zstd_full STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES} ${ZSTD_COMPRESS_SOURCES})
target_include_directories(zstd_full PUBLIC ${ZSTD_SOURCE_DIR}/lib)
target_compile_definitions(zstd_full PRIVATE ${ZSTD_DEFINES})
target_compile_options(zstd_full PRIVATE -O3)
set_target_properties(zstd_full PROPERTIES EXCLUDE_FROM_ALL TRUE)
