#include "platform/sdl/png_writer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <filesystem>

#include "base/output_file.h"

namespace orv::sdl {

namespace {

// stb hands the encoded bytes over in pieces; the first failed write is kept.
struct Sink {
  OutputFile* out;
  std::string* error;
  bool ok = true;
};

void toFile(void* context, void* data, int size) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->ok && size > 0)
    sink->ok = sink->out->write(data, static_cast<std::size_t>(size), sink->error);
}

}  // namespace

bool writePng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba,
              std::string* error) {
  std::string why;
  if (error == nullptr) error = &why;
  if (w <= 0 || h <= 0 || rgba.size() < static_cast<std::size_t>(w) * h * 4) {
    *error = "no pixels";
    return false;
  }
  // Written beside the target and renamed into place (a device or a pipe in place): a full
  // disk leaves no empty picture. What a killed run left in the folder goes first.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  removeStaleTemporaries(folder.empty() ? "." : folder);
  OutputFile out;
  if (!out.open(path, error)) return false;
  Sink sink{&out, error};
  if (!stbi_write_png_to_func(toFile, &sink, w, h, 4, rgba.data(), w * 4)) {
    if (sink.ok) *error = path + ": cannot encode the picture";
    return false;
  }
  return sink.ok && out.commit(error);
}

}  // namespace orv::sdl
