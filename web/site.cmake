# The served site in ORV_WEB_OUT, made by node scripts in web/tools:
#   pack/   every WAV of the native build's default pack encoded as Ogg Opus (downloaded and
#           decoded by the page's own decoder), pack.json with how to cut each decoded
#           stream, and the glyph atlas, pad names and list of packs as they are
#           (encode-pack.js; an unchanged WAV is not encoded again);
#   packs/NAME/  every other pack of the list, encoded the same way, with its pad names;
#   icons/  the app's icons (make-icons.js);
#   the page, its loader and the service worker with this build's files by content hash,
#   and the web app manifest (stamp-site.js, after every build of the app).
find_program(ORV_NODE NAMES node nodejs REQUIRED)
find_program(ORV_FFMPEG ffmpeg REQUIRED)
set(ORV_WEB_TOOLS ${CMAKE_CURRENT_SOURCE_DIR}/tools)
set(ORV_WEB_PACK ${ORV_WEB_OUT}/pack)
# Kilobits per second of the Opus loops (stereo, 48 kHz).
set(ORV_WEB_OPUS_KBPS 128 CACHE STRING "Bit rate of the page's Opus sounds")

# Every pack of the native build's list (packs.tsv, "NAME<TAB>FOLDER" a line, the default
# first, its folder "."): the default encoded into pack/ with the other assets the app reads
# (its list of packs among them), every other one into packs/NAME/ with its manifest, fetched
# only when the pack is chosen.
set(ORV_WEB_PACK_EXTRAS glyphs.bmp glyphs.txt manifest.tsv)
if(EXISTS ${ORV_WEB_ASSETS}/packs.tsv)
  list(APPEND ORV_WEB_PACK_EXTRAS packs.tsv)
  file(STRINGS ${ORV_WEB_ASSETS}/packs.tsv ORV_WEB_PACK_LINES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORV_WEB_ASSETS}/packs.tsv)
else()
  set(ORV_WEB_PACK_LINES)
endif()
set(ORV_WEB_PACK_STAMPS)
# orv_web_encode(STAMP FROM TO EXTRAS...): the WAVs of FROM encoded into TO, EXTRAS copied.
function(orv_web_encode stamp from to)
  file(GLOB wavs CONFIGURE_DEPENDS ${from}/*.wav)
  set(extras)
  foreach(f IN LISTS ARGN)
    list(APPEND extras ${from}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${ORV_NODE} ${ORV_WEB_TOOLS}/encode-pack.js ${from} ${to} --bitrate ${ORV_WEB_OPUS_KBPS}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${extras} ${to}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${wavs} ${extras} ${ORV_WEB_TOOLS}/encode-pack.js
    COMMENT "Encoding the sound pack ${from} for the page"
    VERBATIM)
endfunction()
orv_web_encode(${CMAKE_BINARY_DIR}/pack.stamp ${ORV_WEB_ASSETS} ${ORV_WEB_PACK} ${ORV_WEB_PACK_EXTRAS})
list(APPEND ORV_WEB_PACK_STAMPS ${CMAKE_BINARY_DIR}/pack.stamp)
foreach(line IN LISTS ORV_WEB_PACK_LINES)
  if(line MATCHES "^([^\t#]+)\t(.+)$" AND NOT CMAKE_MATCH_2 STREQUAL ".")
    set(name ${CMAKE_MATCH_1})
    orv_web_encode(${CMAKE_BINARY_DIR}/pack-${name}.stamp ${ORV_WEB_ASSETS}/${CMAKE_MATCH_2}
                   ${ORV_WEB_OUT}/packs/${name} manifest.tsv)
    list(APPEND ORV_WEB_PACK_STAMPS ${CMAKE_BINARY_DIR}/pack-${name}.stamp)
  endif()
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/icons.stamp
  COMMAND ${ORV_NODE} ${ORV_WEB_TOOLS}/make-icons.js ${ORV_WEB_OUT}/icons
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/icons.stamp
  DEPENDS ${ORV_WEB_TOOLS}/make-icons.js
  COMMENT "Drawing the app's icons"
  VERBATIM)
add_custom_target(orv_web_pack DEPENDS ${ORV_WEB_PACK_STAMPS} ${CMAKE_BINARY_DIR}/icons.stamp)

# Cheap (hashes a few MB), so it runs after every build and the site always matches it.
add_custom_target(orv_web_site ALL
  COMMAND ${ORV_NODE} ${ORV_WEB_TOOLS}/stamp-site.js ${CMAKE_CURRENT_SOURCE_DIR} ${ORV_WEB_OUT}
  COMMENT "Stamping the site with this build's files"
  VERBATIM)
add_dependencies(orv_web_site orvane orv_web_pack)
