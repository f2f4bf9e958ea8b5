# The layering check: every #include of a source file in a layer's folder must name a header
# that layer may see. Run as `cmake -DROOT=<repo> -P check.cmake`; prints every breach with
# its file and fails when there is one.
#
# Each rule: a folder (its own files, not its subfolders), then the patterns its quoted
# includes may match. `${top}` stands for the platform interfaces (platform/*.h); `base/`, the
# general helpers, is open to every layer and sees nothing but itself. Angle-bracket includes
# of SDL are allowed only where a rule ends with SDL.
cmake_minimum_required(VERSION 3.25)
set(top "platform/[a-z_0-9]+\\.h")
# The interfaces audio/ implements: the core's Audio, the runner's AudioOutput and the mix
# recording.
set(implemented "platform/(audio|audio_output|recording)\\.h")
set(core "engine/|mixer/|keyboard/|generators/|outbound/")
set(rules
    "base|base/"
    "platform|${top}|base/"
    "engine|engine/|${top}|base/"
    "mixer|mixer/|engine/|${top}|base/"
    "keyboard|keyboard/|engine/|${top}|base/"
    "generators|generators/|engine/|${top}|base/"
    "outbound|outbound/|engine/|${top}|base/|orv_settings\\.h"
    "app|app/[a-z_0-9]+\\.h|${core}|audio/|screen/|${top}|base/"
    "audio|audio/|${implemented}|base/"
    "journal|journal/|audio/|${top}|base/"
    "screen|screen/|${top}|base/"
    "screen/draw|screen/draw/|${top}|base/"
    "platform/sim|platform/sim/|audio/|${top}|base/"
    "testing|testing/|app/[a-z_0-9]+\\.h|${core}|audio/|journal/|screen/|platform/sim/|${top}|base/"
    "platform/sdl|platform/sdl/|audio/|screen/|${top}|base/|SDL"
    "platform/web|platform/web/|platform/sdl/|audio/|screen/|${top}|base/|SDL"
    "platform/web/worklet|platform/web/worklet/|audio/|base/"
    "platform/web/opus|platform/web/opus/"
    "platform/web/opus|platform/web/opus/"
    "app/cli|app/|testing/|${core}|audio/|journal/|screen/|platform/|base/|SDL")

set(breaches 0)
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts folder)
  set(sdl OFF)
  if("SDL" IN_LIST parts)
    set(sdl ON)
    list(REMOVE_ITEM parts SDL)
  endif()
  list(JOIN parts "|" allowed)
  file(GLOB files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${ROOT} ${f})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(header "${CMAKE_MATCH_1}")
        if(NOT header MATCHES "^(${allowed})")
          message("${rel}: includes \"${header}\"; ${folder}/ may include only ^(${allowed})")
          math(EXPR breaches "${breaches} + 1")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<((SDL2/)?SDL[^>]*)>" AND NOT sdl)
        message("${rel}: includes <${CMAKE_MATCH_1}>; ${folder}/ never sees SDL")
        math(EXPR breaches "${breaches} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(breaches GREATER 0)
  message(FATAL_ERROR "layering: ${breaches} include(s) cross the layers")
endif()
message("layering: every folder includes only what its layer may see")
