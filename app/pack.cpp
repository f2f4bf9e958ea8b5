#include "app/pack.h"

#include <filesystem>
#include <system_error>

namespace orv {

bool loadPackSounds(const std::string& dir, audio::SoundBank& bank, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    const bool exists = std::filesystem::exists(dir, ec);
    if (error)
      *error = dir + (exists ? ": not a directory (the sound pack is a folder)"
                             : ": no such directory (the sound pack)");
    return false;
  }
  return bank.loadPack(dir, error);
}

bool loadPackManifest(const std::string& dir, LoopManifest& manifest, std::string* error) {
  manifest = LoopManifest{};
  const std::string path = dir + "/manifest.tsv";
  // Bare loops: default pad names. A link to nothing is no manifest at all but a broken one,
  // and loadManifest says so.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  return loadManifest(path, manifest, error);
}

std::string builtAssetsDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "assets";
  const fs::path here = exe.parent_path() / "assets";
  if (fs::is_directory(here, ec)) return here.string();
  const fs::path up = exe.parent_path().parent_path() / "assets";
  if (fs::is_directory(up, ec)) return up.string();
  return here.string();
}

}  // namespace orv
