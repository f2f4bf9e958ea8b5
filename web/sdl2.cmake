# SDL2 compiled for WebAssembly from its source tree (ORV_SDL2_SOURCE), the way emscripten's
# own SDL2 port builds it: SDL's fixed configuration header for emscripten and the folders of
# the drivers it names (emscripten video, audio, joystick, file system, power, locale, URL;
# no threads). SDL's own CMake build would spend minutes probing the compiler for the same
# answers. Gives the static library target `sdl2_wasm`.

if(NOT EXISTS ${ORV_SDL2_SOURCE}/include/SDL_config_emscripten.h)
  message(FATAL_ERROR "ORV_SDL2_SOURCE=${ORV_SDL2_SOURCE} is not an SDL2 source tree "
                      "(run scripts/web-setup.sh)")
endif()

set(ORV_SDL2_DIRS
    . atomic audio audio/disk audio/dummy audio/emscripten cpuinfo dynapi events file
    filesystem/emscripten haptic haptic/dummy hidapi joystick joystick/emscripten
    joystick/virtual libm loadso/dlopen locale locale/emscripten misc misc/emscripten power
    power/emscripten render render/opengles2 render/software sensor sensor/dummy stdlib thread
    thread/generic timer timer/unix video video/emscripten video/yuv2rgb)
set(ORV_SDL2_SOURCES)
foreach(d IN LISTS ORV_SDL2_DIRS)
  file(GLOB srcs ${ORV_SDL2_SOURCE}/src/${d}/*.c)
  list(APPEND ORV_SDL2_SOURCES ${srcs})
endforeach()

# The window framebuffer of the software renderer is our own (web/sdl2_framebuffer.c): the
# canvas's pixels at any devicePixelRatio, and only the rectangles a frame changed put on it.
list(REMOVE_ITEM ORV_SDL2_SOURCES
     ${ORV_SDL2_SOURCE}/src/video/emscripten/SDL_emscriptenframebuffer.c)
list(APPEND ORV_SDL2_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdl2_framebuffer.c)
# SDL 2.26 wraps a driver's framebuffer in a surface of the window's size in points, where
# SDL 2.28 takes its size in pixels: that one line is taken from 2.28, in a copy of
# SDL_video.c (its relative includes found through src/video).
set(ORV_SDL2_VIDEO ${CMAKE_CURRENT_BINARY_DIR}/sdl2-patched/SDL_video.c)
file(READ ${ORV_SDL2_SOURCE}/src/video/SDL_video.c ORV_SDL2_VIDEO_TEXT)
set(ORV_SDL2_POINTS
    "return SDL_CreateRGBSurfaceFrom(pixels, window->w, window->h, bpp, pitch, Rmask, Gmask, Bmask, Amask);")
set(ORV_SDL2_PIXELS "int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    return SDL_CreateRGBSurfaceFrom(pixels, w, h, bpp, pitch, Rmask, Gmask, Bmask, Amask);")
string(FIND "${ORV_SDL2_VIDEO_TEXT}" "${ORV_SDL2_POINTS}" ORV_SDL2_AT)
if(ORV_SDL2_AT LESS 0)
  message(FATAL_ERROR "${ORV_SDL2_SOURCE}/src/video/SDL_video.c: the window framebuffer's "
                      "surface is not made as in SDL 2.26; look at web/sdl2.cmake again")
endif()
string(REPLACE "${ORV_SDL2_POINTS}" "${ORV_SDL2_PIXELS}" ORV_SDL2_VIDEO_TEXT
       "${ORV_SDL2_VIDEO_TEXT}")
# Written only when it changes, so that a new configure compiles nothing again.
set(ORV_SDL2_VIDEO_OLD "")
if(EXISTS ${ORV_SDL2_VIDEO})
  file(READ ${ORV_SDL2_VIDEO} ORV_SDL2_VIDEO_OLD)
endif()
if(NOT ORV_SDL2_VIDEO_OLD STREQUAL ORV_SDL2_VIDEO_TEXT)
  file(WRITE ${ORV_SDL2_VIDEO} "${ORV_SDL2_VIDEO_TEXT}")
endif()
list(REMOVE_ITEM ORV_SDL2_SOURCES ${ORV_SDL2_SOURCE}/src/video/SDL_video.c)
list(APPEND ORV_SDL2_SOURCES ${ORV_SDL2_VIDEO})
set_source_files_properties(${ORV_SDL2_VIDEO} PROPERTIES
                            INCLUDE_DIRECTORIES ${ORV_SDL2_SOURCE}/src/video)

add_library(sdl2_wasm STATIC ${ORV_SDL2_SOURCES})
# SDL is not ours: its own warnings are not our build's business.
target_compile_options(sdl2_wasm PRIVATE -w -O2)
target_include_directories(sdl2_wasm PRIVATE ${ORV_SDL2_SOURCE}/src)
# Our code includes <SDL.h>, as SDL2's own CMake package spells it.
target_include_directories(sdl2_wasm SYSTEM PUBLIC ${ORV_SDL2_SOURCE}/include)
# What SDL's emscripten drivers call from JavaScript. The list goes through a file: its '$'
# names would not survive the build tool's and the shell's quoting.
set(ORV_SDL2_JS_FUNCS ${CMAKE_BINARY_DIR}/sdl2-js-library-funcs.json)
file(WRITE ${ORV_SDL2_JS_FUNCS} "[\"$autoResumeAudioContext\", \"$dynCall\"]\n")
target_link_options(sdl2_wasm INTERFACE "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${ORV_SDL2_JS_FUNCS}")
