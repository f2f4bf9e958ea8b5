# libopus, libogg and opusfile compiled for WebAssembly from Debian's opus, libogg and opusfile
# sources (ORV_OPUS_SOURCE, ORV_OGG_SOURCE, ORV_OPUSFILE_SOURCE, unpacked by
# scripts/web-setup.sh), for the page's own decoder of its Ogg Opus sounds: the C sources the
# libraries' own makefiles list for a floating-point build, and opusfile without its HTTP
# streaming, under fixed configuration headers, as web/flac.cmake builds libFLAC. Gives the
# static library target `opusfile_wasm`.
#
# libopus takes the SSE forms of its float kernels, as every x86-64 build does (SSE and SSE2
# are part of that platform), compiled to WebAssembly SIMD through emscripten's SSE headers:
# the same operations in the same order, so the page decodes bit for bit what Debian's libopus
# decodes on an x86-64 machine (the plain C kernels sum in another order and differ from it by
# a unit in the last place of the float in a third of the samples).

foreach(src ORV_OPUS_SOURCE ORV_OGG_SOURCE ORV_OPUSFILE_SOURCE)
  if(NOT ${src})
    message(FATAL_ERROR "${src} is not set (run scripts/web-setup.sh)")
  endif()
endforeach()
if(NOT EXISTS ${ORV_OPUS_SOURCE}/src/opus_decoder.c)
  message(FATAL_ERROR "ORV_OPUS_SOURCE=${ORV_OPUS_SOURCE} is not an opus source tree")
endif()
if(NOT EXISTS ${ORV_OGG_SOURCE}/src/framing.c)
  message(FATAL_ERROR "ORV_OGG_SOURCE=${ORV_OGG_SOURCE} is not a libogg source tree")
endif()
if(NOT EXISTS ${ORV_OPUSFILE_SOURCE}/src/opusfile.c)
  message(FATAL_ERROR "ORV_OPUSFILE_SOURCE=${ORV_OPUSFILE_SOURCE} is not an opusfile source tree")
endif()

# The files of one list of libopus's makefile fragments (NAME = \ a.c \ b.c ...).
function(orv_opus_list out mk name)
  file(READ ${ORV_OPUS_SOURCE}/${mk} text)
  # Continued lines joined, then the one line that starts with the list's name.
  string(REPLACE "\\\n" " " text "${text}")
  string(REPLACE ";" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(block)
  foreach(line IN LISTS lines)
    if(line MATCHES "^${name} =")
      set(block "${line}")
    endif()
  endforeach()
  if(NOT block)
    message(FATAL_ERROR "${ORV_OPUS_SOURCE}/${mk}: no list ${name}")
  endif()
  string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.c" files "${block}")
  set(paths)
  foreach(f IN LISTS files)
    list(APPEND paths ${ORV_OPUS_SOURCE}/${f})
  endforeach()
  set(${out} ${${out}} ${paths} PARENT_SCOPE)
endfunction()

set(ORV_OPUS_SOURCES)
orv_opus_list(ORV_OPUS_SOURCES celt_sources.mk CELT_SOURCES)
orv_opus_list(ORV_OPUS_SOURCES silk_sources.mk SILK_SOURCES)
orv_opus_list(ORV_OPUS_SOURCES silk_sources.mk SILK_SOURCES_FLOAT)
orv_opus_list(ORV_OPUS_SOURCES opus_sources.mk OPUS_SOURCES)
orv_opus_list(ORV_OPUS_SOURCES opus_sources.mk OPUS_SOURCES_FLOAT)
orv_opus_list(ORV_OPUS_SOURCES celt_sources.mk CELT_SOURCES_SSE)
orv_opus_list(ORV_OPUS_SOURCES celt_sources.mk CELT_SOURCES_SSE2)

# What libopus's configure finds on x86-64 with Debian's options (floating point, custom
# modes), less the run-time CPU detection of SSE4.1 and AVX: SSE and SSE2 presumed.
set(ORV_OPUS_CONFIG ${CMAKE_CURRENT_BINARY_DIR}/opus-config)
file(WRITE ${ORV_OPUS_CONFIG}/config.h [=[
#define OPUS_BUILD 1
#define CUSTOM_MODES 1
#define VAR_ARRAYS 1
#define HAVE_LRINT 1
#define HAVE_LRINTF 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define PACKAGE_VERSION "1.3.1"
#define OPUS_X86_MAY_HAVE_SSE 1
#define OPUS_X86_PRESUME_SSE 1
#define OPUS_X86_MAY_HAVE_SSE2 1
#define OPUS_X86_PRESUME_SSE2 1
]=])
# libogg's types for a target with <stdint.h>.
file(WRITE ${ORV_OPUS_CONFIG}/ogg/config_types.h [=[
#ifndef __CONFIG_TYPES_H__
#define __CONFIG_TYPES_H__
#include <stdint.h>
typedef int16_t ogg_int16_t;
typedef uint16_t ogg_uint16_t;
typedef int32_t ogg_int32_t;
typedef uint32_t ogg_uint32_t;
typedef int64_t ogg_int64_t;
typedef uint64_t ogg_uint64_t;
#endif
]=])

add_library(opus_wasm STATIC ${ORV_OPUS_SOURCES})
target_compile_definitions(opus_wasm PRIVATE HAVE_CONFIG_H)
# The SSE kernels (celt/x86) become WebAssembly SIMD; the page's other modules need it too.
target_compile_options(opus_wasm PRIVATE -msimd128 -msse2)
target_include_directories(opus_wasm PRIVATE ${ORV_OPUS_CONFIG} ${ORV_OPUS_SOURCE}
    ${ORV_OPUS_SOURCE}/celt ${ORV_OPUS_SOURCE}/silk ${ORV_OPUS_SOURCE}/silk/float)
target_include_directories(opus_wasm SYSTEM PUBLIC ${ORV_OPUS_SOURCE}/include)

add_library(ogg_wasm STATIC ${ORV_OGG_SOURCE}/src/framing.c ${ORV_OGG_SOURCE}/src/bitwise.c)
target_include_directories(ogg_wasm SYSTEM PUBLIC ${ORV_OPUS_CONFIG} ${ORV_OGG_SOURCE}/include)

add_library(opusfile_wasm STATIC ${ORV_OPUSFILE_SOURCE}/src/info.c
            ${ORV_OPUSFILE_SOURCE}/src/internal.c ${ORV_OPUSFILE_SOURCE}/src/opusfile.c
            ${ORV_OPUSFILE_SOURCE}/src/stream.c)
target_compile_definitions(opusfile_wasm PRIVATE OP_HAVE_LRINTF=1)
target_include_directories(opusfile_wasm SYSTEM PUBLIC ${ORV_OPUSFILE_SOURCE}/include)
target_link_libraries(opusfile_wasm PUBLIC opus_wasm ogg_wasm)

# Not ours: their own warnings are not our build's business.
foreach(t opus_wasm ogg_wasm opusfile_wasm)
  target_compile_options(${t} PRIVATE -w -O2)
endforeach()
