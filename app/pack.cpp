#include "app/pack.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/printable.h"
#include "base/regular_file.h"
#include "base/utf8.h"

namespace orv {

bool loadPackSounds(const std::string& dir, audio::SoundBank& bank, std::string* error,
                    std::atomic<int>* soundsRead) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    const bool exists = std::filesystem::exists(dir, ec);
    if (error)
      *error = dir + (exists ? ": not a directory (the sound pack is a folder)"
                             : ": no such directory (the sound pack)");
    return false;
  }
  return bank.loadPack(dir, error, soundsRead);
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

bool listPacks(const std::string& dir, std::vector<PackEntry>* packs, std::string* error) {
  packs->clear();
  const std::string path = dir + "/packs.tsv";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    packs->push_back({"default", dir, "."});
    return true;
  }
  auto fail = [&](const std::string& why) {
    packs->clear();
    if (error) *error = why;
    return false;
  };
  std::string text, why;
  if (!readRegularFile(path, kMaxPackListBytes, &text, &why)) return fail(why);
  std::size_t lineNo = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, nl - at);
    at = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = printable(path, 4096) + ":" + std::to_string(lineNo) + ": ";
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos)
      return fail(where + "expected a pack's name and its folder separated by a tab");
    const std::string name(line.substr(0, tab));
    const std::string folder(line.substr(tab + 1));
    if (name.empty()) return fail(where + "the pack has no name");
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++chars) {
      const std::size_t start = i;
      const unsigned cp = nextCodePoint(name, i);
      if (cp == kReplacementChar && name.substr(start, i - start) != "\xEF\xBF\xBD")
        return fail(where + "the pack's name is not valid UTF-8");
      if (cp <= 0x20 || cp == 0x7F)
        return fail(where + "the name \"" + printable(name) +
                    "\" holds a space or a control character");
    }
    if (chars > kMaxPackNameChars)
      return fail(where + "the name \"" + printable(name) + "\" is " + std::to_string(chars) +
                  " characters long; at most " + std::to_string(kMaxPackNameChars));
    for (const PackEntry& p : *packs)
      if (p.name == name) return fail(where + "the pack \"" + name + "\" is listed twice");
    for (const char c : folder)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return fail(where + "the folder \"" + printable(folder) + "\" holds a control character");
    const std::filesystem::path rel(folder);
    bool escapes = folder.empty() || rel.is_absolute();
    for (const auto& part : rel) escapes = escapes || part == "..";
    if (escapes)
      return fail(
          where + "the folder \"" + folder +
          "\" must be a folder inside the assets folder (\".\" for the assets folder itself)");
    if (packs->size() == kMaxPacks)
      return fail(where + "more than " + std::to_string(kMaxPacks) + " packs");
    packs->push_back({name, folder == "." ? dir : dir + "/" + folder, folder});
  }
  if (packs->empty()) return fail(printable(path, 4096) + ": lists no pack");
  return true;
}

bool findPack(const std::vector<PackEntry>& packs, const std::string& name,
              const std::string& listFile, PackEntry* found, std::string* error) {
  std::string known;
  for (const PackEntry& p : packs) {
    if (p.name == name) {
      *found = p;
      return true;
    }
    known += (known.empty() ? "" : ", ") + p.name;
  }
  if (error) *error = "no pack \"" + name + "\" in " + listFile + "; the packs there: " + known;
  return false;
}

bool choosePack(const std::string& dir, const std::string& name, std::vector<PackEntry>* packs,
                int* index, std::string* error) {
  if (!listPacks(dir, packs, error)) return false;
  *index = 0;
  if (name.empty()) return true;
  for (std::size_t i = 0; i < packs->size(); ++i)
    if ((*packs)[i].name == name) {
      *index = static_cast<int>(i);
      return true;
    }
  std::error_code ec;
  const std::string list = dir + "/packs.tsv";
  const bool listed = std::filesystem::exists(std::filesystem::symlink_status(list, ec));
  PackEntry ignored;
  return findPack(*packs, name, listed ? list : dir + " (no packs.tsv: one pack)", &ignored, error);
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
