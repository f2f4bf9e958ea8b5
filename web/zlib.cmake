# zlib compiled for WebAssembly from Debian's zlib source (ORV_ZLIB_SOURCE, unpacked by
# scripts/web-setup.sh), for the session journal's CRC-32: the library's C sources as they
# are (zlib needs no configuration on a C library with the usual headers). Gives the static
# library target `zlib_wasm`.

if(NOT EXISTS ${ORV_ZLIB_SOURCE}/crc32.c OR NOT EXISTS ${ORV_ZLIB_SOURCE}/zlib.h)
  message(FATAL_ERROR "ORV_ZLIB_SOURCE=${ORV_ZLIB_SOURCE} is not a zlib source tree "
                      "(run scripts/web-setup.sh)")
endif()

set(ORV_ZLIB_FILES adler32 crc32 zutil)
set(ORV_ZLIB_SOURCES)
foreach(f IN LISTS ORV_ZLIB_FILES)
  list(APPEND ORV_ZLIB_SOURCES ${ORV_ZLIB_SOURCE}/${f}.c)
endforeach()

add_library(zlib_wasm STATIC ${ORV_ZLIB_SOURCES})
# zlib is not ours: its own warnings are not our build's business.
target_compile_options(zlib_wasm PRIVATE -w -O2)
target_compile_definitions(zlib_wasm PRIVATE HAVE_UNISTD_H HAVE_STDARG_H)
# Our code includes <zlib.h>, as the machine's zlib spells it.
target_include_directories(zlib_wasm SYSTEM PUBLIC ${ORV_ZLIB_SOURCE})
