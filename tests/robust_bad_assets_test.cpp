// The orvane binary given a bad sound pack, in --assets DIR or as the pack built next to it:
// both the headless runner and the window path stop before anything starts (the window before
// it opens), with exit code 2 and a message naming the file and what is wrong with it, within
// seconds and a bounded amount of memory whatever the files declare, and write no output. A
// pack at another sample rate, in mono or in another format is converted and plays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "robust_process.h"
#include "sound_test_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using robust::Child;

using test::wavBytes;
using test::writeBytes;

void write(const fs::path& p, const std::string& bytes) {
  writeBytes(p, bytes);  // a hard link to the built pack: never written through
}

// A file of `bytes` bytes that starts with `head` and takes no disk beyond it.
void sparse(const fs::path& p, const std::string& head, std::uintmax_t bytes) {
  writeBytes(p, head);
  fs::resize_file(p, bytes);
}

struct Case {
  const char* name;
  std::function<void(const fs::path& pack)> spoil;
  std::vector<std::string> said;  // in the message; empty: the pack is good
};

class BadAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(ORV_BINARY_DIR) / "robust_bad_assets" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }

  // A copy of the built default pack made of hard links, so that every case costs nothing (the
  // folders of the other packs left out).
  fs::path copyPack(const fs::path& dir) {
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(ORV_ASSET_DIR))
      if (e.is_regular_file()) fs::create_hard_link(e.path(), dir / e.path().filename());
    return dir;
  }

  // Runs the binary both ways on a pack and checks the outcome; a build without SDL has the
  // headless way only.
  void expectBoth(const std::string& binary, const std::vector<std::string>& packArgs,
                  const Case& c) {
    const bool good = c.said.empty();
    const fs::path wavOut = root_ / (std::string(c.name) + ".wav");
    const fs::path pngOut = root_ / (std::string(c.name) + ".png");
    std::vector<std::string> headless = {"--headless", "--seconds", "1", "--render",
                                         wavOut.string()};
    headless.insert(headless.end(), packArgs.begin(), packArgs.end());
    std::vector<std::string> window = {"--screenshot", pngOut.string(), "--after-ms", "50"};
    window.insert(window.end(), packArgs.begin(), packArgs.end());

    struct Way {
      const char* what;
      std::vector<std::string> args;
      fs::path output;
    };
    std::vector<Way> ways = {{"headless", headless, wavOut}};
    if (ORV_HAS_WINDOW) ways.push_back({"window", window, pngOut});
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + w.what);
      const Child r = robust::runProcess(binary, w.args, robust::offscreen(), root_.string());
      if (good) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::exists(w.output));
        continue;
      }
      EXPECT_EQ(r.code, 2) << r.err;
      for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
      // One message, from the app; nothing started, nothing written.
      EXPECT_EQ(r.err.rfind("orvane: "), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      // Whatever the pack's files or names hold, nothing reaches the terminal raw.
      for (const char ch : r.err)
        EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << r.err;
      EXPECT_FALSE(fs::exists(w.output));
      // Refused from the header: no time or memory spent on what the file declares (a good
      // pack runs in 31 MB headless, 72 MB in the window).
      EXPECT_LT(r.seconds, 10) << r.err;
      EXPECT_LT(r.maxRssKb, 160 * 1024) << r.err;
      largestRssKb_ = std::max(largestRssKb_, r.maxRssKb);
    }
  }

  fs::path root_;
  long largestRssKb_ = 0;
};

std::vector<Case> cases() {
  constexpr std::uint32_t kLoop = 180000;
  return {
      {"missing", [](const fs::path& p) { fs::remove(p / "b5.wav"); }, {"b5.wav", "missing"}},
      {"truncated",
       [](const fs::path& p) {
         const auto size = fs::file_size(p / "b3.wav");
         fs::copy_file(p / "b3.wav", p / "b3.tmp");
         fs::remove(p / "b3.wav");
         fs::rename(p / "b3.tmp", p / "b3.wav");
         fs::resize_file(p / "b3.wav", size / 2);
       },
       {"b3.wav", "truncated"}},
      {"text",
       [](const fs::path& p) { write(p / "stomp.wav", "just some text\n"); },
       {"stomp.wav", "not a sound file"}},
      {"empty", [](const fs::path& p) { write(p / "voicetag.wav", ""); }, {"voicetag.wav"}},
      {"header_only",
       [](const fs::path& p) { write(p / "b8.wav", wavBytes(1, 2, 48000, 16, 0).substr(0, 12)); },
       {"b8.wav", "not a sound file"}},
      {"short_loop",
       [](const fs::path& p) { write(p / "b30.wav", wavBytes(1, 2, 48000, 16, kLoop - 1)); },
       {"b30.wav", "179999"}},
      {"loop_longer_than_the_others",
       [](const fs::path& p) { write(p / "b12.wav", wavBytes(1, 2, 48000, 16, 200000)); },
       {"b12.wav", "200000"}},
      {"one_shot_without_audio",
       [](const fs::path& p) { write(p / "bd.wav", wavBytes(1, 2, 48000, 16, 0)); },
       {"bd.wav", "no audio"}},
      {"data_larger_than_the_file",
       [](const fs::path& p) {
         std::string w = wavBytes(1, 2, 48000, 16, 1000);
         w[40] = w[41] = w[42] = static_cast<char>(0xff);
         write(p / "b14.wav", w);
       },
       {"b14.wav", "truncated"}},
      {"compressed_format",
       [](const fs::path& p) { write(p / "b4.wav", wavBytes(0x55, 2, 48000, 16, kLoop)); },
       {"b4.wav"}},
      {"no_channels",
       [](const fs::path& p) { write(p / "b6.wav", wavBytes(1, 0, 48000, 16, 1000)); },
       {"b6.wav"}},
      {"six_channels",
       [](const fs::path& p) { write(p / "b7.wav", wavBytes(1, 6, 48000, 16, kLoop)); },
       {"b7.wav", "6 channels"}},
      {"rate_zero",
       [](const fs::path& p) { write(p / "b16.wav", wavBytes(1, 2, 0, 16, 1000)); },
       {"b16.wav"}},
      // 720 KB at 1 Hz: 34.56 billion frames at 48 kHz, which once asked for 138 GB.
      {"rate_of_1_hz",
       [](const fs::path& p) { write(p / "b17.wav", wavBytes(1, 1, 1, 8, 720000)); },
       {"b17.wav", "1 Hz"}},
      // 8-bit mono at 8 kHz once loaded with a wrong length.
      {"loop_8_bit_8_khz",
       [](const fs::path& p) { write(p / "b18.wav", wavBytes(1, 1, 8000, 8, 180000)); },
       {"b18.wav", "1080000 frames"}},
      // 256 MiB of 8-bit mono once crashed SDL's converter.
      {"loop_of_256_mib",
       [](const fs::path& p) {
         sparse(p / "b19.wav", wavBytes(1, 1, 48000, 8, 256u << 20).substr(0, 44),
                (256u << 20) + 44);
       },
       {"b19.wav", "at most 128 MiB"}},
      {"one_shot_of_1_gib",
       [](const fs::path& p) {
         sparse(p / "voicetag.wav", wavBytes(3, 2, 48000, 32, 1u << 27).substr(0, 44),
                (1ull << 30) + 44);
       },
       {"voicetag.wav", "at most 128 MiB"}},
      {"one_shot_of_61_s",
       [](const fs::path& p) { write(p / "stomp.wav", wavBytes(1, 1, 8000, 8, 61 * 8000)); },
       {"stomp.wav", "61.00 s", "at most 60.00 s"}},
      {"a_directory",
       [](const fs::path& p) {
         fs::remove(p / "b9.wav");
         fs::create_directory(p / "b9.wav");
       },
       {"b9.wav", "is a directory"}},
      {"a_fifo",
       [](const fs::path& p) {
         fs::remove(p / "b21.wav");
         ASSERT_EQ(::mkfifo((p / "b21.wav").c_str(), 0600), 0);
       },
       {"b21.wav", "is a FIFO"}},
      {"a_link_to_dev_zero",
       [](const fs::path& p) {
         fs::remove(p / "b22.wav");
         fs::create_symlink("/dev/zero", p / "b22.wav");
       },
       {"b22.wav", "is a character device"}},
      {"two_files_for_one_sound",
       [](const fs::path& p) { fs::copy_file(p / "b23.wav", p / "b23.flac"); },
       {"b23.wav", "b23.flac", "one file per sound"}},
      {"float_not_a_number",
       [](const fs::path& p) {
         std::string w = wavBytes(3, 2, 48000, 32, kLoop);
         const std::uint32_t nan = 0x7fc00000;
         std::memcpy(&w[44 + 4 * 1000], &nan, 4);
         write(p / "b20.wav", w);
       },
       {"b20.wav", "not numbers"}},
      // The manifest gets the same checks as the sounds, and those of its text.
      {"manifest_a_fifo",
       [](const fs::path& p) {
         fs::remove(p / "manifest.tsv");
         ASSERT_EQ(::mkfifo((p / "manifest.tsv").c_str(), 0600), 0);
       },
       {"manifest.tsv", "is a FIFO"}},
      {"manifest_a_link_to_dev_zero",
       [](const fs::path& p) {
         fs::remove(p / "manifest.tsv");
         fs::create_symlink("/dev/zero", p / "manifest.tsv");
       },
       {"manifest.tsv", "is a character device"}},
      {"manifest_a_directory",
       [](const fs::path& p) {
         fs::remove(p / "manifest.tsv");
         fs::create_directory(p / "manifest.tsv");
       },
       {"manifest.tsv", "is a directory"}},
      {"manifest_of_1_gib",
       [](const fs::path& p) { sparse(p / "manifest.tsv", "b1\tKick\tdrums\n", 1ull << 30); },
       {"manifest.tsv", "is 1.0 GiB", "at most 64 KiB"}},
      {"manifest_name_of_5_mb",
       [](const fs::path& p) {
         write(p / "manifest.tsv", "b1\t" + std::string(5 << 20, 'x') + "\tdrums\n");
       },
       {"manifest.tsv", "at most 64 KiB"}},
      {"manifest_name_too_long",
       [](const fs::path& p) {
         std::string m = robust::slurp((p / "manifest.tsv").string());
         const auto tab = m.find('\t', m.find("\nb2\t") + 4);
         m.insert(tab, std::string(40, 'x'));
         write(p / "manifest.tsv", m);
       },
       {"manifest.tsv:", "the name of b2 is", "at most 32"}},
      {"manifest_not_utf8",
       [](const fs::path& p) {
         std::string m = robust::slurp((p / "manifest.tsv").string());
         m.insert(m.find("\nb3\t") + 4, "\xC3\x28");
         write(p / "manifest.tsv", m);
       },
       {"manifest.tsv:", "not valid UTF-8"}},
      {"manifest_terminal_controls",
       [](const fs::path& p) {
         std::string m = robust::slurp((p / "manifest.tsv").string());
         const auto tab = m.find('\t', m.find("\nb4\t") + 4);
         m.insert(m.find('\n', tab), "\x1B]0;pwned\x07");
         write(p / "manifest.tsv", m);
       },
       {"manifest.tsv:", "unknown family", "\\x1B]0;pwned\\x07"}},
      {"converted_44k1",
       [](const fs::path& p) { write(p / "b2.wav", wavBytes(1, 2, 44100, 16, 165375)); },
       {}},
      {"converted_mono_float",
       [](const fs::path& p) { write(p / "b10.wav", wavBytes(3, 1, 48000, 32, kLoop)); },
       {}},
      {"converted_mono_22k05",
       [](const fs::path& p) { write(p / "bd.wav", wavBytes(1, 1, 22050, 16, 3000)); },
       {}},
      {"other_formats",
       [](const fs::path& p) {
         const std::vector<float> loop(2 * kLoop, 0.125f), shot(2 * 4800, 0.25f);
         fs::remove(p / "b11.wav");
         fs::remove(p / "b24.wav");
         fs::remove(p / "bd.wav");
         ASSERT_TRUE(
             test::writeSound(p / "b11.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, loop));
         ASSERT_TRUE(
             test::writeSound(p / "b24.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, loop));
         ASSERT_TRUE(test::writeSound(p / "bd.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
                                      44100, 2, shot));
       },
       {}},
  };
}

TEST_F(BadAssets, EveryFaultInAnAssetsDirStopsBothWaysNamingTheFile) {
  for (const Case& c : cases()) {
    const fs::path pack = copyPack(root_ / c.name);
    c.spoil(pack);
    expectBoth(robust::kOrvane, {"--assets", pack.string()}, c);
  }
  const Case none{"no_such_dir", nullptr, {"no-such-pack", "no such directory"}};
  expectBoth(robust::kOrvane, {"--assets", (root_ / "no-such-pack").string()}, none);
  // A folder named with terminal controls, and a file where the folder should be.
  const fs::path odd = root_ / "pack\x1B[2J\x07";
  expectBoth(robust::kOrvane, {"--assets", odd.string()},
             Case{"escaped_dir", nullptr, {"pack\\x1B[2J\\x07", "no such directory"}});
  write(root_ / "a-file", "not a pack");
  expectBoth(robust::kOrvane, {"--assets", (root_ / "a-file").string()},
             Case{"file_for_dir", nullptr, {"a-file: not a directory"}});
  std::printf("bad packs: %zu cases, largest peak memory of a refused run %ld KiB\n",
              cases().size() + 3, largestRssKb_);
}

// A screenshot that cannot be written (a full disk, here a file size limit) fails the run
// with the system's reason and leaves the earlier picture as it was, not an empty one.
TEST_F(BadAssets, AScreenshotThatCannotBeWrittenFailsAndKeepsTheEarlierOne) {
  if (!ORV_HAS_WINDOW) GTEST_SKIP() << "built without SDL: no window";
  const fs::path png = root_ / "shot.png";
  std::ofstream(png) << "the earlier picture";
  const Child r =
      robust::runProcess(robust::kOrvane, {"--screenshot", png.string(), "--after-ms", "50"},
                         robust::offscreen(), root_.string(), 60, 4096);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(png.string() + ": write failed (File too large)"), std::string::npos)
      << r.err;
  EXPECT_EQ(robust::slurp(png.string()), "the earlier picture");
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(BadAssets, AnUnreadableFileStopsBothWays) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads files whatever their mode";
  const fs::path pack = copyPack(root_ / "unreadable");
  fs::copy_file(pack / "b7.wav", pack / "b7.tmp");
  fs::remove(pack / "b7.wav");
  fs::rename(pack / "b7.tmp", pack / "b7.wav");
  fs::permissions(pack / "b7.wav", fs::perms::none);
  expectBoth(robust::kOrvane, {"--assets", pack.string()},
             Case{"unreadable", nullptr, {"b7.wav", "unreadable"}});
}

TEST_F(BadAssets, AFaultInThePackBuiltNextToTheBinaryStopsBothWays) {
  // The binary finds its pack in assets/ beside it: a copy of it with a spoilt pack.
  for (const Case& c : {cases()[0], cases()[1], cases()[6]}) {
    const fs::path dir = root_ / (std::string("built_") + c.name);
    fs::create_directories(dir);
    fs::copy_file(robust::kOrvane, dir / "orvane");
    c.spoil(copyPack(dir / "assets"));
    expectBoth((dir / "orvane").string(), {}, c);
  }
}

}  // namespace
}  // namespace orv
