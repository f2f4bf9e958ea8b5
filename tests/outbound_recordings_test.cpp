// REC MIX's folder and names: the user's music folder as the desktop names it, and a take's
// name from its start time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "outbound/recordings.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(MixRecordingFolder, FollowsTheUsersMusicFolder) {
  const fs::path home = fs::temp_directory_path() / ("orv_home_" + std::to_string(::getpid()));
  fs::create_directories(home / ".config");
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  ::unsetenv("XDG_MUSIC_DIR");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(defaultRecordingsDir(), (home / "Music/Orvane").string());
  std::ofstream(home / ".config/user-dirs.dirs") << "# made by xdg-user-dirs-update\n"
                                                 << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  EXPECT_EQ(defaultRecordingsDir(), (home / "Musik/Orvane").string());
  ::setenv("XDG_MUSIC_DIR", "/srv/music", 1);
  EXPECT_EQ(defaultRecordingsDir(), "/srv/music/Orvane");
  ::unsetenv("XDG_MUSIC_DIR");
  ::setenv("HOME", savedHome.c_str(), 1);
  fs::remove_all(home);
  EXPECT_EQ(recordingFileName(0).size(), std::string("orvane-19700101-000000.flac").size());
}

}  // namespace
}  // namespace orv
