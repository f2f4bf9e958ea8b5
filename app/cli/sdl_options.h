// The SDL backend's options for the command line's window options.
#pragma once

#include <string>

#include "app/cli/options.h"
#include "platform/sdl/sdl_backend.h"

namespace orv::cli {

// The backend's options for these window options (size, renderer, screenshot, ...), with
// the glyphs from `assetDir`.
sdl::SdlOptions sdlOptions(const WindowOptions& window, const std::string& assetDir);

}  // namespace orv::cli
