#include "platform/sdl/png_writer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO_FALSE_POSITIVE_WARNINGS
#include <stb/stb_image_write.h>

namespace orv::sdl {

bool writePng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba,
              std::string* error) {
  if (w <= 0 || h <= 0 || rgba.size() < static_cast<std::size_t>(w) * h * 4) {
    if (error) *error = "no pixels";
    return false;
  }
  if (!stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4)) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace orv::sdl
