#include "outbound/recordings.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace orv {

namespace {

// The music folder named in the user's XDG user-dirs file, "$HOME/..." expanded; empty when
// it names none.
std::string userDirsMusic(const std::string& home) {
  std::ifstream in(home + "/.config/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_MUSIC_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (!v.empty() && v.front() == '/') return v;
  }
  return {};
}

}  // namespace

std::string defaultRecordingsDir() {
  if (const char* music = std::getenv("XDG_MUSIC_DIR"); music != nullptr && music[0] == '/')
    return std::string(music) + "/Orvane";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  const std::string dirs = userDirsMusic(home);
  if (!dirs.empty() && dirs != home) return dirs + "/Orvane";
  return std::string(home) + "/Music/Orvane";
}

std::string recordingsDir(const std::string& given) {
  return given.empty() ? defaultRecordingsDir() : given;
}

std::string recordingFileName(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char name[64];
  std::strftime(name, sizeof name, "orvane-%Y%m%d-%H%M%S.flac", &local);
  return name;
}

std::string recordingFileNameNow() {
  return recordingFileName(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

}  // namespace orv
