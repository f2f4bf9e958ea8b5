// The mix recording on the engine rendered offline: a take holds exactly the master output
// from its start batch's frame to its stop batch's frame, in a complete 24-bit FLAC file; a
// full ring costs frames that are counted, reported and kept as silence; a folder that can't
// be written is refused at once; a take still running is completed by finish().
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/mix_recorder.h"
#include "audio/mix_tap.h"
#include "audio/offline_audio.h"
#include "audio/sound_bank.h"
#include "audio/tap_writer.h"
#include "outbound/recordings.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace orv::audio;

// A FLAC file decoded: its format and interleaved samples scaled to [-1, 1).
struct Decoded {
  unsigned rate = 0, channels = 0, bits = 0;
  std::uint64_t declared = 0;  // total samples the STREAMINFO block declares
  std::vector<float> samples;
  bool ok = false;
};

Decoded decodeFlac(const std::string& path) {
  Decoded d;
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                  const FLAC__int32* const buffer[], void* data) {
    auto* out = static_cast<Decoded*>(data);
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
      for (unsigned c = 0; c < frame->header.channels; ++c)
        out->samples.push_back(static_cast<float>(buffer[c][i]) / 8388608.0f);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto meta = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
    auto* out = static_cast<Decoded*>(data);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    out->rate = m->data.stream_info.sample_rate;
    out->channels = m->data.stream_info.channels;
    out->bits = m->data.stream_info.bits_per_sample;
    out->declared = m->data.stream_info.total_samples;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  if (FLAC__stream_decoder_init_file(dec, path.c_str(), write, meta, error, &d) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    d.ok = FLAC__stream_decoder_process_until_end_of_stream(dec) != 0;
  FLAC__stream_decoder_delete(dec);
  return d;
}

// Noise loops of 4800 frames at a level that leaves the limiter idle.
std::vector<float> noise(int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.2f, 0.2f);
  std::vector<float> s(2 * static_cast<std::size_t>(frames));
  for (float& x : s) x = d(rng);
  return s;
}

class MixRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orv_mixrec_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    messages_.clear();
    errors_.clear();
    bank_ = SoundBank();
    for (int n = 1; n <= 3; ++n)
      bank_.add("b" + std::to_string(n), noise(4800, static_cast<unsigned>(n)), false);
    offline_ = std::make_unique<OfflineAudio>(bank_);
    offline_->setCapture(true);
    offline_->engine().setTap(&tap_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  MixRecorder::Options options() {
    MixRecorder::Options o;
    o.dir = (dir_ / "takes").string();
    o.fileName = [this] { return recordingFileName(clock_); };
    o.report = [this](const std::string& m, bool error) {
      (error ? errors_ : messages_).push_back(m);
    };
    return o;
  }
  AudioCommandQueue& audio() { return offline_->audio(); }
  // Plays all three loops from `ms` on, each at its own level.
  void playAll(double ms) {
    for (int n = 1; n <= 3; ++n) {
      const VoiceId v = audio().play(audio().makeSound("b" + std::to_string(n)), 0, 9999);
      audio().apply(v, {0.3 * n, 0.0});
    }
    offline_->publish(ms);
  }
  // The captured output from frame `from` (inclusive) to `to` (exclusive).
  std::vector<float> output(std::int64_t from, std::int64_t to) const {
    const auto& cap = offline_->captured();
    const auto a = static_cast<std::size_t>(2 * (from - offline_->captureStart()));
    const auto b = static_cast<std::size_t>(2 * (to - offline_->captureStart()));
    return std::vector<float>(cap.begin() + static_cast<std::ptrdiff_t>(a),
                              cap.begin() + static_cast<std::ptrdiff_t>(b));
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "takes", ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  SoundBank bank_;
  MixTap tap_;
  TapWriter writer_{tap_, TapWriter::Thread::Pumped};
  std::unique_ptr<OfflineAudio> offline_;
  std::int64_t clock_ = 1798128000;  // 2026-12-24 ...
  std::vector<std::string> messages_, errors_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every decoded sample within half a 24-bit step of the output it was cut from.
void expectSameAudio(const std::vector<float>& decoded, const std::vector<float>& expected) {
  ASSERT_EQ(decoded.size(), expected.size());
  double worst = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(decoded[i]) - expected[i]));
  EXPECT_LE(worst, 0.5 / 8388608.0 + 1e-12);
}

TEST_F(MixRecorderTest, ATakeHoldsTheOutputFromItsStartBatchToItsStopBatchSampleForSample) {
  for (bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "writer thread" : "pumped");
    TearDown();
    SetUp();
    TapWriter writer(tap_, thread ? TapWriter::Thread::Own : TapWriter::Thread::Pumped);
    MixRecorder rec(writer, audio(), options());
    playAll(0);
    offline_->renderUntil(1000.25);
    // The take's start goes out with another command of the same handler, on its frame.
    ASSERT_TRUE(rec.start());
    audio().apply(audio().play(audio().makeSound("b1"), 0, 1), {1.0, -0.5});
    offline_->publish(1000.25);
    for (double t = 1000.25; t < 3217.7; t += 37.3) {
      offline_->renderUntil(t);
      if (!thread) rec.pump();
    }
    offline_->renderUntil(3217.7);
    rec.stop();
    offline_->publish(3217.7);
    offline_->renderUntil(4000);
    rec.finish();
    EXPECT_FALSE(rec.status().recording);
    const auto takes = files();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].filename(), recordingFileName(clock_));
    rec.status();
    EXPECT_EQ(rec.lastFile(), takes[0].string());
    const Decoded d = decodeFlac(takes[0].string());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, 48000u);
    EXPECT_EQ(d.channels, 2u);
    EXPECT_EQ(d.bits, 24u);
    const std::int64_t from = OfflineAudio::frameOf(1000.25), to = OfflineAudio::frameOf(3217.7);
    EXPECT_EQ(d.declared, static_cast<std::uint64_t>(to - from));
    expectSameAudio(d.samples, output(from, to));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find(takes[0].string()), std::string::npos) << messages_[0];
    EXPECT_TRUE(errors_.empty());
  }
}

TEST_F(MixRecorderTest, AFullRingCostsFramesThatAreCountedReportedAndKeptAsSilence) {
  MixRecorder rec(writer_, audio(), options());
  playAll(0);
  ASSERT_TRUE(rec.start());
  offline_->publish(0);
  // Twelve seconds rendered before the writer looks: more than the ring holds.
  offline_->renderUntil(12000);
  rec.pump();
  offline_->renderUntil(13000);
  rec.stop();
  offline_->publish(13000);
  offline_->renderUntil(13500);
  rec.finish();
  const std::uint64_t lost = rec.status().lostFrames;
  EXPECT_GT(lost, 0u);
  const auto takes = files();
  ASSERT_EQ(takes.size(), 1u);
  const Decoded d = decodeFlac(takes[0].string());
  ASSERT_TRUE(d.ok);
  // The take keeps its length: the lost frames are silence in their place.
  ASSERT_EQ(d.samples.size(), 2u * 13000u * 48u);
  const std::vector<float> heard = output(0, 13000 * 48);
  const std::size_t kept = static_cast<std::size_t>(MixTap::kBlocks) * TapBlock::kFrames * 2;
  expectSameAudio(std::vector<float>(d.samples.begin(), d.samples.begin() + kept),
                  std::vector<float>(heard.begin(), heard.begin() + kept));
  for (std::size_t i = kept; i < kept + 2 * lost; ++i) ASSERT_EQ(d.samples[i], 0.0f) << i;
  const std::size_t after = kept + 2 * lost;
  expectSameAudio(
      std::vector<float>(d.samples.begin() + static_cast<std::ptrdiff_t>(after), d.samples.end()),
      std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(after), heard.end()));
  // Said always (not only with --verbose), and on the screen beside the saved file.
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(errors_.size(), 1u);
  char lostText[64];
  std::snprintf(lostText, sizeof lostText, "%.2f s lost: the disk could not keep up",
                static_cast<double>(lost) / 48000);
  EXPECT_EQ(errors_[0], "recording saved: " + takes[0].string() + " (13.0 s); " + lostText);
  EXPECT_EQ(rec.lastFile(), takes[0].string());
  EXPECT_EQ(rec.error(), lostText);
}

TEST_F(MixRecorderTest, AFolderThatCannotBeWrittenIsRefusedAtOnceAndTheOutputPlaysOn) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "takes") << "a file where the folder should be";
  MixRecorder rec(writer_, audio(), options());
  playAll(0);
  EXPECT_FALSE(rec.start());
  EXPECT_FALSE(rec.status().recording);
  EXPECT_NE(rec.error().find((dir_ / "takes").string()), std::string::npos) << rec.error();
  offline_->publish(0);
  offline_->renderUntil(500);
  EXPECT_FALSE(tap_.armed());
  EXPECT_GT(std::fabs(offline_->captured()[2 * 1000]), 0.0f);
}

TEST_F(MixRecorderTest, FinishCompletesATakeStillRunningAndTakesInOneSecondGetTheirOwnNames) {
  MixRecorder rec(writer_, audio(), options());
  playAll(0);
  ASSERT_TRUE(rec.start());
  offline_->publish(100);
  offline_->renderUntil(600);
  rec.stop();
  offline_->publish(600);
  offline_->renderUntil(700);
  rec.pump();
  ASSERT_TRUE(rec.start());
  offline_->publish(700);
  offline_->renderUntil(1900);
  rec.finish();  // as at exit: the take ends where the output is, the limiter's look-ahead
                 // before the frame rendering stands on
  const auto takes = files();
  ASSERT_EQ(takes.size(), 2u);
  const std::string base = recordingFileName(clock_);
  EXPECT_EQ(takes[0].filename(), base.substr(0, base.size() - 5) + "-2.flac");
  EXPECT_EQ(takes[1].filename(), base);
  const Decoded second = decodeFlac(takes[0].string());
  ASSERT_TRUE(second.ok);
  expectSameAudio(second.samples, output(700 * 48, 1900 * 48 - AudioEngine::kOutputDelay));
}

// Two takes started in the same second into one folder (two instances of the app) each get
// a file of their own, whole; whatever is planted at a take's name (a link to another file,
// a FIFO, a file) is neither followed nor replaced, and no start waits on it.
TEST_F(MixRecorderTest, TakesInOneSecondNeverShareAFileAndWhatIsPlantedIsLeftAlone) {
  fs::create_directories(dir_ / "takes");
  const std::string base = recordingFileName(clock_);
  const std::string stem = base.substr(0, base.size() - 5);
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "not to be overwritten";
  // Where the takes are named, and where they used to be written while they ran.
  fs::create_symlink(victim, dir_ / "takes" / base);
  ASSERT_EQ(::mkfifo((dir_ / "takes" / (stem + "-2.flac")).c_str(), 0644), 0);
  fs::create_symlink(victim, dir_ / "takes" / ("." + base + ".part"));
  ASSERT_EQ(::mkfifo((dir_ / "takes" / ("." + stem + "-3.flac.part")).c_str(), 0644), 0);

  // A second app: its own engine and tap, the same folder and the same clock.
  OfflineAudio other(bank_);
  other.setCapture(true);
  MixTap otherTap;
  TapWriter otherWriter(otherTap, TapWriter::Thread::Pumped);
  other.engine().setTap(&otherTap);
  MixRecorder first(writer_, audio(), options());
  MixRecorder second(otherWriter, other.audio(), options());
  playAll(0);
  other.audio().apply(other.audio().play(other.audio().makeSound("b2"), 0, 9999), {0.5, 0.5});
  other.publish(0);
  ASSERT_TRUE(first.start());
  offline_->publish(500);
  ASSERT_TRUE(second.start());
  other.publish(700);
  const auto both = [&](double until) {
    for (double t = static_cast<double>(offline_->framesRendered()) / 48.0; t < until; t += 100) {
      offline_->renderUntil(std::min(t + 100, until));
      other.renderUntil(std::min(t + 100, until));
      first.pump();
      second.pump();
    }
  };
  both(2500);
  first.stop();
  offline_->publish(2500);
  both(3000);
  second.stop();
  other.publish(3000);
  offline_->renderUntil(3200);
  other.renderUntil(3200);
  first.finish();
  second.finish();
  first.status();
  second.status();

  EXPECT_EQ(slurp(victim), "not to be overwritten");
  EXPECT_TRUE(fs::is_symlink(dir_ / "takes" / base));
  EXPECT_TRUE(fs::is_fifo(dir_ / "takes" / (stem + "-2.flac")));
  EXPECT_EQ(first.lastFile(), (dir_ / "takes" / (stem + "-3.flac")).string());
  EXPECT_EQ(second.lastFile(), (dir_ / "takes" / (stem + "-4.flac")).string());
  const Decoded a = decodeFlac(first.lastFile()), b = decodeFlac(second.lastFile());
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.declared, static_cast<std::uint64_t>(2000 * 48));
  EXPECT_EQ(b.declared, static_cast<std::uint64_t>(2300 * 48));
  expectSameAudio(a.samples, output(500 * 48, 2500 * 48));
  const auto& heard = other.captured();
  expectSameAudio(b.samples,
                  std::vector<float>(heard.begin() + 2 * (700 * 48 - other.captureStart()),
                                     heard.begin() + 2 * (3000 * 48 - other.captureStart())));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
}

// A folder removed while a take runs: the take is written whole into the folder made again,
// and the report says so.
TEST_F(MixRecorderTest, AFolderRemovedWhileATakeRunsIsMadeAgainAndTheTakeKeptWhole) {
  MixRecorder rec(writer_, audio(), options());
  playAll(0);
  ASSERT_TRUE(rec.start());
  offline_->publish(100);
  offline_->renderUntil(1000);
  rec.pump();
  fs::remove_all(dir_ / "takes");
  offline_->renderUntil(2000);
  rec.pump();
  rec.stop();
  offline_->publish(2000);
  offline_->renderUntil(2100);
  rec.finish();
  rec.status();
  const auto takes = files();
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(rec.lastFile(), takes[0].string());
  const Decoded d = decodeFlac(takes[0].string());
  ASSERT_TRUE(d.ok);
  expectSameAudio(d.samples, output(100 * 48, 2000 * 48));
  ASSERT_EQ(messages_.size(), 1u) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_NE(messages_[0].find("its folder was removed while it ran and has been made again"),
            std::string::npos)
      << messages_[0];
  EXPECT_EQ(rec.failedTakes(), 0u);
}

// A write that fails part way (a file size limit standing in for a full disk, in a child
// process) ends the take there, kept; the audio side is told to stop cutting its blocks, and
// a new take starts once their end has come, its file whole.
TEST_F(MixRecorderTest, AfterATakeFailedPartWayTheNextTakeStartsOnceTheFailedOneHasEnded) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200 * 1024, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto now = [this] { return static_cast<double>(offline_->framesRendered()) / 48.0; };
    MixRecorder rec(writer_, audio(), options());
    playAll(0);
    if (!rec.start()) _exit(2);
    offline_->publish(0);
    for (double t = 0; t < 30000 && rec.failedTakes() == 0; t += 20) {
      offline_->renderUntil(t + 20);
      rec.pump();
    }
    if (rec.failedTakes() != 1 || rec.status().recording) _exit(3);
    // Until the stop status() sent has reached the audio side, a start is refused.
    if (rec.start()) _exit(4);
    offline_->publish(now());
    offline_->renderUntil(now() + 100);
    rec.pump();
    rec.status();
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    const double from = now();
    if (!rec.start()) _exit(5);
    offline_->publish(from);
    offline_->renderUntil(from + 500);
    rec.pump();
    rec.stop();
    offline_->publish(from + 500);
    offline_->renderUntil(from + 600);
    rec.finish();
    rec.status();
    const Decoded second = decodeFlac(rec.lastFile());
    _exit(second.ok && second.declared == 500 * 48 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(files().size(), 2u);
}

}  // namespace
}  // namespace orv
