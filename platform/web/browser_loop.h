// The app's main loop in a browser: the page's animation frames drive the SDL backend one
// frame at a time; touches and clicks are handled as the page receives them and timers when
// they fall due, between frames; a hidden page is handled at once (the browser stops
// animation frames there); the soft keyboard follows the screen's keyboard focus, links open
// in a new tab with no opener, and when the app ends its loop the sound closes, SDL and our
// listeners let go of the page and the page shows its closed screen.
#pragma once

#include <functional>
#include <string>

#include "platform/sdl/sdl_backend.h"
#include "platform/web/web_audio.h"

namespace orv::web {

// Runs `backend.runFrame()` once per animation frame until it returns false, then closes
// `audio` and shows the page's closed screen. Does not return to the caller: the browser's
// own event loop runs on, and everything on the caller's stack stays alive for the frames.
[[noreturn]] void runInBrowser(sdl::SdlBackend& backend, WebAudioOutput& audio);

// What the state probe adds about the session: `fn` returns a JSON object's text ("{...}"),
// reported under "session". Set before runInBrowser.
void setSessionProbe(std::function<std::string()> fn);

}  // namespace orv::web
