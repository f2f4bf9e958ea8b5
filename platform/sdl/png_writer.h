// Writes RGBA pixels as a PNG file (stb_image_write).
#pragma once

#include <string>
#include <vector>

namespace orv::sdl {

// `rgba` holds w * h pixels, 4 bytes each, rows top to bottom.
bool writePng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba,
              std::string* error);

}  // namespace orv::sdl
