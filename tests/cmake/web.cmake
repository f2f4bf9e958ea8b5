# The WebAssembly build in a real browser: scripts/web-test.sh builds the page (installing
# emscripten, chromium, the SDL2 source and playwright-core on first use) and drives it in
# chromium with touch. It skips only when those cannot be downloaded. The page does not
# depend on how the native build is instrumented, so the sanitizer build does not run it again;
# it takes the native build's glyph atlas, which a build without SDL does not make. It times
# nothing (the figures are `make bench-web`'s), so it runs beside the other tests: it shares
# no resource with them (its own build folder, servers on ports of its own, chromium profiles
# of its own).
if(NOT ORV_SANITIZE AND ORV_BUILD_SDL)
  add_test(NAME web_browser
           COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/web-test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(web_browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS web)
endif()
