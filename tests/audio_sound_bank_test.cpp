// Loading and checking the sound pack from files written into a temporary folder: every
// format libsndfile reads, rates converted (loops as the circle they play), and every fault
// refused with the file's name, from the header, before the samples' memory is taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/sound_bank.h"
#include "audio/sound_file.h"
#include "sound_test_files.h"
#include "tests/allocation_counter.h"  // first: it replaces operator new

namespace orv {
namespace {

using namespace orv::audio;

namespace fs = std::filesystem;
using test::writeBytes;
using test::writeSound;
using test::writeSound16;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

std::int16_t tone(std::int64_t i, int c) {
  return static_cast<std::int16_t>(((i * 37 + c * 1000) % 2001) - 1000);
}

std::vector<std::int16_t> toneFrames(std::int64_t frames, int channels) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) v[static_cast<std::size_t>(i * channels + c)] = tone(i, c);
  return v;
}

// A sine of `hz` with a whole number of cycles in a loop, at `rate`: periodic in the loop.
std::vector<float> sine(int rate, int channels, std::int64_t frames, double hz, double amp) {
  std::vector<float> v(static_cast<std::size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[static_cast<std::size_t>(i * channels + c)] =
          static_cast<float>(amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + c));
  return v;
}

// Clears the total-samples field of a FLAC's STREAMINFO, as an encoder writing to a pipe
// leaves it: a valid file whose length only its frames tell.
void forgetFlacLength(const fs::path& p) {
  std::string bytes = test::slurpBytes(p);
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  // The 36-bit count follows the 28 bits of rate, channels and depth at byte 18.
  bytes[21] = static_cast<char>(bytes[21] & 0xF0);
  for (int i = 22; i < 26; ++i) bytes[static_cast<std::size_t>(i)] = 0;
  writeBytes(p, bytes);
}

// A valid pack, written once; each case links it into its own folder and spoils one file.
class SoundBankTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    good_ = fs::temp_directory_path() / ("orv_pack_" + std::to_string(::getpid()));
    fs::create_directories(good_);
    const std::vector<std::int16_t> loop = toneFrames(kPackLoopFrames, 2);
    for (int n = 1; n <= 30; ++n)
      ASSERT_TRUE(writeSound16(good_ / ("b" + std::to_string(n) + ".wav"), kWav16, 48000, 2, loop));
    for (const char* s : {"bd", "stomp", "voicetag"})
      ASSERT_TRUE(
          writeSound16(good_ / (std::string(s) + ".wav"), kWav16, 48000, 2, toneFrames(4000, 2)));
  }
  static void TearDownTestSuite() { fs::remove_all(good_); }

  fs::path copyPack(const std::string& name) {
    const fs::path dir = good_.string() + "_" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(good_))
      fs::create_hard_link(e.path(), dir / e.path().filename());
    dirs_.push_back(dir);
    return dir;
  }
  void TearDown() override {
    for (const auto& d : dirs_) fs::remove_all(d);
  }

  static fs::path good_;
  std::vector<fs::path> dirs_;
};
fs::path SoundBankTest::good_;

TEST_F(SoundBankTest, LoadsAValidPackAsStereoKeptAt16Bits) {
  SoundBank bank;
  std::string error;
  ASSERT_TRUE(bank.loadPack(good_.string(), &error)) << error;
  EXPECT_EQ(bank.size(), 33);
  for (int n = 1; n <= 30; ++n) {
    const int id = bank.find("b" + std::to_string(n));
    ASSERT_GE(id, 0);
    EXPECT_EQ(bank.sound(id).frames(), kPackLoopFrames);
    EXPECT_FALSE(bank.sound(id).oneShot);
    // 16-bit files at 48 kHz stay 16-bit in memory: 720000 bytes a loop, not 1440000.
    EXPECT_NE(bank.sound(id).pcm16(), nullptr);
    EXPECT_EQ(bank.sound(id).bytes(), std::size_t(kPackLoopFrames) * 2 * 2);
  }
  const Sound& bd = bank.sound(bank.find("bd"));
  EXPECT_TRUE(bd.oneShot);
  EXPECT_TRUE(bank.sound(bank.find("voicetag")).oneShot);
  EXPECT_EQ(bd.frames(), 4000);
  for (std::int64_t i : {0, 1, 999, 3999})
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(bd.at(static_cast<std::size_t>(2 * i + c)), tone(i, c) / 32768.0f);
  EXPECT_EQ(bank.find("b31"), -1);
}

// Every format libsndfile reads stands for a sound, under the sound's name with the format's
// extension; the lossless ones give back exactly what was written.
TEST_F(SoundBankTest, ReadsEveryFormatOfThePackUnderItsOwnExtension) {
  const fs::path dir = copyPack("formats");
  struct Case {
    const char* sound;
    const char* file;
    int format;
    int rate, channels;
    bool lossless;
  };
  const Case cases[] = {
      {"b1", "b1.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, true},
      {"b2", "b2.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 2, true},
      {"b3", "b3.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1, true},
      {"b4", "b4.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, false},
      {"b5", "b5.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, false},
      {"b6", "b6.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, false},
      {"b7", "b7.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 1, true},
      {"bd", "bd.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, true},
  };
  for (const Case& c : cases) {
    fs::remove(dir / (std::string(c.sound) + ".wav"));
    const std::int64_t frames = c.sound[0] == 'b' && c.sound[1] != 'd'
                                    ? kPackLoopFrames * c.rate / kSampleRate
                                    : c.rate / 10;
    ASSERT_TRUE(writeSound(dir / c.file, c.format, c.rate, c.channels,
                           sine(c.rate, c.channels, frames, 400, 0.5)))
        << c.file;
  }
  SoundBank bank;
  std::string error;
  ASSERT_TRUE(bank.loadPack(dir.string(), &error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Sound& s = bank.sound(bank.find(c.sound));
    const bool loop = !s.oneShot;
    ASSERT_EQ(s.frames(), loop ? kPackLoopFrames : kSampleRate / 10);
    // Against the same sine at 48 kHz: the lossless files within the 16-bit step (and the
    // converter's far smaller error), the lossy ones close in their energy. A one-shot starts
    // and ends in silence: its edges ring in the converter and are left out.
    double err = 0, energy = 0;
    const std::vector<float> want = sine(kSampleRate, c.channels, s.frames(), 400, 0.5);
    const std::int64_t edge = loop ? 0 : 200;
    for (std::int64_t i = edge; i < s.frames() - edge; ++i) {
      for (int side = 0; side < 2; ++side) {
        const float got = s.at(static_cast<std::size_t>(2 * i + side));
        const float ideal = want[static_cast<std::size_t>(i * c.channels + side % c.channels)];
        err += (got - ideal) * (got - ideal);
        energy += ideal * ideal;
        if (c.lossless) {
          ASSERT_NEAR(got, ideal, 2e-4) << "frame " << i << " side " << side;
        }
      }
    }
    EXPECT_LT(err / energy, c.lossless ? 1e-7 : 1e-2);
  }
  // 16-bit FLAC at 48 kHz keeps its 16-bit samples.
  EXPECT_NE(bank.sound(bank.find("b1")).pcm16(), nullptr);
}

// A FLAC written to a pipe has no length in its header: it is read to its end and judged by
// what it holds, a loop and a one-shot alike, converted or not.
TEST_F(SoundBankTest, ReadsAFlacWithoutItsLengthToItsEnd) {
  const fs::path dir = copyPack("no_length");
  fs::remove(dir / "b2.wav");
  fs::remove(dir / "b3.wav");
  fs::remove(dir / "bd.wav");
  ASSERT_TRUE(writeSound16(dir / "b2.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2,
                           toneFrames(kPackLoopFrames, 2)));
  ASSERT_TRUE(writeSound(dir / "b3.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2,
                         sine(44100, 2, kPackLoopFrames * 44100 / kSampleRate, 441, 0.5)));
  ASSERT_TRUE(writeSound16(dir / "bd.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2,
                           toneFrames(4000, 2)));
  for (const char* f : {"b2.flac", "b3.flac", "bd.flac"}) forgetFlacLength(dir / f);
  SoundBank bank;
  std::string error;
  ASSERT_TRUE(bank.loadPack(dir.string(), &error)) << error;
  const Sound& b2 = bank.sound(bank.find("b2"));
  ASSERT_EQ(b2.frames(), kPackLoopFrames);
  for (std::int64_t i : {0, 1, 179999})
    EXPECT_EQ(b2.at(static_cast<std::size_t>(2 * i + 1)), tone(i, 1) / 32768.0f);
  EXPECT_EQ(bank.sound(bank.find("b3")).frames(), kPackLoopFrames);
  EXPECT_EQ(bank.sound(bank.find("bd")).frames(), 4000);
}

TEST_F(SoundBankTest, RefusesAFaultyPackFromTheHeaderNamingTheFileAndTheFault) {
  struct Case {
    const char* name;
    const char* file;
    const char* fault;  // expected in the message
    void (*spoil)(const fs::path& file);
  };
  const Case cases[] = {
      {"missing", "b17.wav", "missing", [](const fs::path& p) { fs::remove(p); }},
      {"truncated", "b3.wav", "truncated",
       [](const fs::path& p) {
         const auto size = fs::file_size(p);
         writeSound16(p, kWav16, 48000, 2, toneFrames(kPackLoopFrames, 2));
         fs::resize_file(p, size / 2);
       }},
      {"not_a_sound", "stomp.wav", "not a sound file",
       [](const fs::path& p) { writeBytes(p, "just some text, not a sound\n"); }},
      {"empty", "voicetag.wav", "not a sound file", [](const fs::path& p) { writeBytes(p, ""); }},
      {"short_loop", "b30.wav", "179999",
       [](const fs::path& p) {
         writeSound16(p, kWav16, 48000, 2, toneFrames(kPackLoopFrames - 1, 2));
       }},
      {"long_loop_other_rate", "b1.wav", "180001.5",
       [](const fs::path& p) { writeSound16(p, kWav16, 32000, 2, toneFrames(120001, 2)); }},
      {"ambiguous", "b4.flac", "b4.wav and",
       [](const fs::path& p) {
         writeSound16(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2,
                      toneFrames(kPackLoopFrames, 2));
       }},
      {"six_channels", "b6.wav", "6 channels",
       [](const fs::path& p) {
         writeSound16(p, kWav16, 48000, 6, toneFrames(kPackLoopFrames, 6));
       }},
      // 720 KB at 1 Hz would be 34.56 billion frames at 48 kHz.
      {"rate_of_1_hz", "b9.wav", "1 Hz",
       [](const fs::path& p) { writeBytes(p, test::wavBytes(1, 1, 1, 8, 720000)); }},
      {"loop_at_8_khz", "b10.wav", "1080000 frames",
       [](const fs::path& p) { writeBytes(p, test::wavBytes(1, 1, 8000, 8, 180000)); }},
      {"one_shot_too_long", "bd.wav", "at most 60.00 s",
       [](const fs::path& p) { writeSound16(p, kWav16, 8000, 1, toneFrames(61 * 8000, 1)); }},
      {"larger_than_the_cap", "stomp.wav", "at most 128 MiB",
       [](const fs::path& p) {
         writeBytes(p, test::wavBytes(1, 2, 48000, 16, 1000));
         fs::resize_file(p, 200ull << 20);  // sparse: costs no disk
       }},
      {"directory", "b11.wav", "is a directory",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      {"fifo", "b12.wav", "is a FIFO",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
      {"link_to_dev_zero", "b13.wav", "is a character device",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
       }},
      {"link_to_nothing", "b14.wav", "a link to a file that does not exist",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(p.parent_path() / "nowhere.wav", p);
       }},
      {"not_numbers", "b15.wav", "not numbers",
       [](const fs::path& p) {
         std::vector<float> v(2 * kPackLoopFrames, 0.25f);
         v[1001] = std::nanf("");
         writeSound(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, v);
       }},
      // Finite, but thirty of them would make the bus infinite.
      {"near_float_range", "b16.wav", "samples reach 3e+38 (at most 16 times full scale)",
       [](const fs::path& p) {
         std::vector<float> v(2 * kPackLoopFrames, 0.25f);
         v[77] = -3e38f;
         writeSound(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, v);
       }},
      {"huge_at_4_khz", "stomp.wav", "samples reach 1e+30",
       [](const fs::path& p) {
         std::vector<float> v(2 * 4000, 0.0f);
         for (std::size_t i = 0; i < v.size(); i += 2) v[i] = i % 4 ? 1e30f : -1e30f;
         writeSound(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4000, 2, v);
       }},
      // Within the limit as stored, past it once the converter's filter has rung.
      {"past_the_limit_converted", "b17.wav", ", converted",
       [](const fs::path& p) {
         std::vector<float> v(2 * 120000);
         for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i / 16) % 2 ? 15.9f : -15.9f;
         writeSound(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32000, 2, v);
       }},
      // Without a length in the header, a loop is judged by what its stream holds.
      {"short_loop_without_length", "b18.flac", "179999 frames",
       [](const fs::path& p) {
         fs::remove(p.parent_path() / "b18.wav");
         writeSound16(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2,
                      toneFrames(kPackLoopFrames - 1, 2));
         forgetFlacLength(p);
       }},
      {"one_shot_without_length_too_long", "voicetag.flac", "lasts more than 60.00 s",
       [](const fs::path& p) {
         fs::remove(p.parent_path() / "voicetag.wav");
         writeSound16(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, toneFrames(61 * 8000, 1));
         forgetFlacLength(p);
       }},
      // An Ogg stream cut short loses its last page, and with it the length.
      {"truncated_vorbis", "b19.ogg", "truncated after",
       [](const fs::path& p) {
         fs::remove(p.parent_path() / "b19.wav");
         writeSound(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2,
                    sine(48000, 2, kPackLoopFrames, 400, 0.5));
         fs::resize_file(p, fs::file_size(p) / 3);
       }},
      {"truncated_opus", "b20.opus", "truncated after",
       [](const fs::path& p) {
         fs::remove(p.parent_path() / "b20.wav");
         writeSound(p, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2,
                    sine(48000, 2, kPackLoopFrames, 400, 0.5));
         fs::resize_file(p, fs::file_size(p) / 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = copyPack(c.name);
    c.spoil(dir / c.file);
    SoundBank bank;
    std::string error;
    bool loaded = true;
    const auto start = std::chrono::steady_clock::now();
    // Nothing beyond the sounds read before the faulty one (a 16-bit loop: 720000 bytes) and
    // a block of the decoder's; no allocation from what the header declares.
    EXPECT_LT(test::largestAllocationDuring([&] { loaded = bank.loadPack(dir.string(), &error); }),
              std::size_t{2} << 20);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(loaded);
    EXPECT_NE(error.find((dir / c.file).string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    EXPECT_EQ(bank.size(), 0);
  }
}

TEST_F(SoundBankTest, ConvertsOtherRatesAndMonoAndKeepsTheLoopSeamless) {
  const fs::path dir = copyPack("converted");
  // 44.1 kHz mono, exactly 3.75 s of a sine with 1500 whole cycles: becomes 180000 stereo
  // frames with equal sides, the same sine at 48 kHz, the seam included.
  ASSERT_TRUE(writeSound(dir / "b2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1,
                         sine(44100, 1, 165375, 400, 0.25)));
  ASSERT_TRUE(
      writeSound16(dir / "bd.wav", kWav16, 24000, 1, std::vector<std::int16_t>(1000, 16384)));
  // 48 kHz mono needs no resampling: each value becomes both sides, exactly.
  ASSERT_TRUE(writeSound16(dir / "stomp.wav", kWav16, 48000, 1, toneFrames(3000, 1)));
  SoundBank bank;
  std::string error;
  ASSERT_TRUE(bank.loadPack(dir.string(), &error)) << error;
  const Sound& b2 = bank.sound(bank.find("b2"));
  ASSERT_EQ(b2.frames(), kPackLoopFrames);
  EXPECT_EQ(b2.pcm16(), nullptr) << "resampled: kept as float, nothing rounded";
  const std::vector<float> want = sine(48000, 1, kPackLoopFrames, 400, 0.25);
  for (std::int64_t i = 0; i < b2.frames(); ++i) {
    ASSERT_EQ(b2.at(static_cast<std::size_t>(2 * i)), b2.at(static_cast<std::size_t>(2 * i + 1)));
    ASSERT_NEAR(b2.at(static_cast<std::size_t>(2 * i)), want[static_cast<std::size_t>(i)], 1e-4)
        << "frame " << i;
  }
  const Sound& bd = bank.sound(bank.find("bd"));
  EXPECT_EQ(bd.frames(), 2000);
  EXPECT_NEAR(bd.at(2000), 0.5f, 1e-3f);  // mid-sound, away from the resampler's edges
  const Sound& stomp = bank.sound(bank.find("stomp"));
  ASSERT_EQ(stomp.frames(), 3000);
  for (std::int64_t i : {0, 1, 1500, 2999}) {
    EXPECT_EQ(stomp.at(static_cast<std::size_t>(2 * i)), tone(i, 0) / 32768.0f);
    EXPECT_EQ(stomp.at(static_cast<std::size_t>(2 * i + 1)), tone(i, 0) / 32768.0f);
  }
}

}  // namespace
}  // namespace orv
