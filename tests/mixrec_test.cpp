// REC MIX through the real control tree: a tap starts a take of the master output and the
// next one ends it; the FLAC file holds exactly what the output played between the two
// taps' frames (to 24-bit rounding), across stop-all, resync and the song generator; a
// take running when the app ends is completed; a folder that can't be written is said on the
// screen and on stderr while the app plays on; ten virtual minutes of recording keep the
// memory flat. Also the orvane binary: `click mixrec` in a headless script against --render.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/mix_recorder.h"
#include "outbound/mix_recording.h"
#include "testing/synthetic_pack.h"
#include "tests/loop_test_support.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Interleaved stereo samples of a sound file, read with libsndfile, and its format.
struct Read {
  int rate = 0, channels = 0, format = 0;
  std::vector<float> samples;
};

Read readSound(const fs::path& path) {
  Read r;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return r;
  r.rate = info.samplerate;
  r.channels = info.channels;
  r.format = info.format;
  r.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  r.samples.resize(
      static_cast<std::size_t>(sf_readf_float(f, r.samples.data(), info.frames) * info.channels));
  sf_close(f);
  return r;
}

// The largest difference between a take and the output frames [from, to) it was cut from.
double worstDifference(const std::vector<float>& take, const std::vector<float>& output,
                       std::int64_t from, std::int64_t to) {
  if (take.size() != static_cast<std::size_t>(2 * (to - from))) return 1e9;
  double worst = 0;
  for (std::size_t i = 0; i < take.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(take[i]) -
                                      output[static_cast<std::size_t>(2 * from) + i]));
  return worst;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr double kHalfStep = 0.5 / 8388608.0 + 1e-12;  // half a 24-bit step

std::vector<fs::path> takesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".flac") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class MixRec : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orv_mixrec_app_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<SimApp> app(const fs::path& recordings, bool capture = true) {
    SimAppOptions o;
    o.recordingsDir = recordings.string();
    o.capture = capture;
    o.recordingReport = [this](const std::string& m, bool error) {
      (error ? errors_ : reports_).push_back(m);
    };
    return openApp(o);
  }
  // A touch at `ms` on a control, through hit testing.
  static void touchAt(SimApp& a, double ms, const std::string& name) {
    a.runUntil(ms);
    a.sim().touch(name);
  }
  // A tap on REC MIX at `ms`: the finger lands and lifts on it.
  static void tapRecMix(SimApp& a, double ms) {
    a.runUntil(ms);
    a.sim().click("mixrec");
  }

  fs::path dir_;
  std::vector<std::string> reports_, errors_;
};

TEST_F(MixRec, ATakeIsWhatWasHeardFromTapToTapAcrossStopAllResyncAndTheSongGenerator) {
  auto a = app(dir_ / "rec");
  State& st = a->state();
  touchAt(*a, 4700, "happer1");
  touchAt(*a, 4900.5, "happer4");
  const double t1 = 5123.4;
  tapRecMix(*a, t1);
  EXPECT_TRUE(st.control("mixrec").selected);
  EXPECT_EQ(st.control("mixrec").label, "REC MIX 0:00");
  touchAt(*a, 6200, "happer20");
  touchAt(*a, 7000, "stopper");  // stop-all leaves the take running
  a->runUntil(7500);
  EXPECT_TRUE(st.control("mixrec").selected);
  EXPECT_EQ(st.control("mixrec").label, "REC MIX 0:02");
  touchAt(*a, 7700, "happer7");  // the first pad after stop-all resyncs
  touchAt(*a, 8000, "syncer");
  touchAt(*a, 9000, "songgen");
  const double t2 = 24100.7;
  tapRecMix(*a, t2);
  EXPECT_FALSE(st.control("mixrec").selected);
  a->runUntil(t2 + 100);
  // Saved: the note under the button says where.
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 1u);
  const Control& note = st.control("mixrecnote");
  EXPECT_TRUE(note.visible);
  EXPECT_NE(note.label.find(takes[0].filename().string()), std::string::npos) << note.label;
  EXPECT_EQ(st.control("mixrec").label, "REC MIX");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find(takes[0].string()), std::string::npos) << reports_[0];
  // The key recorder's REC is another thing: it stayed off.
  EXPECT_EQ(st.control("rec").alpha, 0.0);

  const Read r = readSound(takes[0]);
  EXPECT_EQ(r.rate, 48000);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_LE(worstDifference(r.samples, a->output(), frameAt(t1), frameAt(t2)), kHalfStep);
  // The take holds real music: the song generator brought loops in.
  double energy = 0;
  for (float x : r.samples) energy += static_cast<double>(x) * x;
  EXPECT_GT(energy, 1.0);
  // The note goes after a while.
  a->runUntil(t2 + 100 + kMixrecNoteMs);
  EXPECT_FALSE(note.visible);
}

TEST_F(MixRec, ATakeRunningWhenTheAppEndsIsCompleted) {
  auto a = app(dir_ / "rec");
  touchAt(*a, 4700, "happer2");
  tapRecMix(*a, 5000);
  a->runUntil(6000);
  a->sim().click("exiter");
  a->runUntil(9000);
  ASSERT_TRUE(a->sim().exited());
  a->finishRecording();
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 1u);
  const Read r = readSound(takes[0]);
  EXPECT_LE(worstDifference(r.samples, a->output(), frameAt(5000), frameAt(6000)), kHalfStep);
}

TEST_F(MixRec, AFolderThatCantBeWrittenIsSaidOnScreenAndOnStderrAndTheAppPlaysOn) {
  std::ofstream(dir_ / "file") << "not a folder";
  auto a = app(dir_ / "file" / "rec");
  State& st = a->state();
  touchAt(*a, 4700, "happer3");
  tapRecMix(*a, 5000);
  EXPECT_FALSE(st.control("mixrec").selected);
  const Control& note = st.control("mixrecnote");
  EXPECT_TRUE(note.visible);
  EXPECT_EQ(note.label.rfind("CAN'T RECORD: ", 0), 0u) << note.label;
  EXPECT_NE(note.label.find((dir_ / "file" / "rec").string()), std::string::npos) << note.label;
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find((dir_ / "file" / "rec").string()), std::string::npos) << errors_[0];
  // A second try says it again; the loop plays on and a pad still answers.
  tapRecMix(*a, 5500);
  EXPECT_EQ(errors_.size(), 2u);
  touchAt(*a, 6000, "happer4");
  a->runUntil(7000);
  EXPECT_FALSE(st.channel(4).hup);
  double energy = 0;
  for (std::int64_t f = frameAt(6500); f < frameAt(7000); ++f)
    energy += std::fabs(a->output()[static_cast<std::size_t>(2 * f)]);
  EXPECT_GT(energy, 0.0);
  EXPECT_TRUE(takesIn(dir_).empty());
}

// A full disk part way through a take (a file size limit standing in for it, in a child
// process): the take ends there, and the note under the button names the file kept and
// says why the rest was lost, in the colour of a failure.
TEST_F(MixRec, AFaultPartWayThroughATakeIsSaidOnTheScreenWithWhatWasKept) {
  const fs::path said = dir_ / "said.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto a = app(dir_ / "rec", /*capture=*/false);
    touchAt(*a, 4700, "happer3");
    tapRecMix(*a, 5000);
    const Control& note = a->state().control("mixrecnote");
    while (!note.visible && a->now() < 60000) a->runUntil(a->now() + 50);
    std::ofstream(said) << note.visible << note.selected << a->state().control("mixrec").selected
                        << a->state().control("mixrec").label << "\n"
                        << note.label;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 1u);
  const Read kept = readSound(takes[0]);
  ASSERT_GT(kept.samples.size(), 0u);
  const std::string text = slurp(said);
  EXPECT_EQ(text.substr(0, text.find('\n')), "110REC MIX");
  const std::string label = text.substr(text.find('\n') + 1);
  char keptText[32];
  std::snprintf(keptText, sizeof keptText, "%.1f s kept",
                static_cast<double>(kept.samples.size()) / 2 / 48000);
  EXPECT_EQ(label.rfind("SAVED " + takes[0].string() + ": stopped at ", 0), 0u) << label;
  EXPECT_NE(label.find(" s (File too large); " + std::string(keptText)), std::string::npos)
      << label;
  EXPECT_EQ(errors_.size(), 0u);  // the child's
}

// A folder made read-only while a take runs (in a child process without root's rights, which
// would write it anyway): the take cannot take its name, so it is kept complete under its
// temporary name, and the screen and the report name that file and say why.
TEST_F(MixRec, AFolderMadeReadOnlyDuringATakeKeepsItUnderItsTemporaryNameAndSaysSo) {
  const fs::path rec = fs::temp_directory_path() / ("orv_readonly_" + std::to_string(::getpid()));
  fs::remove_all(rec);
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(said[0]);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    if (!fs::create_directory(rec)) _exit(4);
    auto a = app(rec, /*capture=*/false);
    touchAt(*a, 4700, "happer3");
    tapRecMix(*a, 5000);
    a->runUntil(8000);
    fs::permissions(rec, fs::perms::owner_read | fs::perms::owner_exec);
    tapRecMix(*a, 9000);
    a->runUntil(9500);
    std::string text = a->state().control("mixrecnote").label + "\n";
    for (const std::string& e : errors_) text += e + "\n";
    if (::write(said[1], text.data(), text.size()) < 0) _exit(5);
    _exit(0);
  }
  ::close(said[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(said[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<fs::path> parts;
  for (const auto& e : fs::directory_iterator(rec)) parts.push_back(e.path());
  fs::permissions(rec, fs::perms::owner_all);
  ASSERT_EQ(parts.size(), 1u) << text;
  EXPECT_EQ(parts[0].extension(), ".part");
  const Read kept = readSound(parts[0]);
  EXPECT_EQ(kept.samples.size(), 2u * 4000 * 48);  // the whole take
  const std::string note = text.substr(0, text.find('\n'));
  EXPECT_EQ(note,
            "SAVED " + parts[0].string() + ": could not be named (Permission denied); 4.0 s kept")
      << text;
  EXPECT_NE(text.find("\nrecording could not be named " + (rec / "orvane-").string()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" (Permission denied); kept " + parts[0].string() + " (4.0 s, complete)"),
            std::string::npos)
      << text;
  fs::remove_all(rec);
}

// Resident set size in bytes, from /proc.
long residentBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(MixRec, TenVirtualMinutesOfRecordingKeepTheMemoryFlat) {
  auto a = app(dir_ / "rec", /*capture=*/false);
  for (int n : {1, 3, 5, 12, 18, 22}) a->sim().touch("happer" + std::to_string(n));
  tapRecMix(*a, 5000);
  a->runUntil(65000);
  const long warm = residentBytes();
  a->runUntil(605000);
  const long after = residentBytes();
  tapRecMix(*a, 605000);
  a->runUntil(605200);
  EXPECT_LT(after - warm, 2L << 20) << "grew by " << (after - warm) / 1024 << " KiB";
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 1u);
  SF_INFO info{};
  SNDFILE* f = sf_open(takes[0].c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.frames, frameAt(605000) - frameAt(5000));
  sf_close(f);
  EXPECT_EQ(a->recorder().status().lostFrames, 0u);
}

// ---- The orvane binary ----

const std::string kOrvane = ORV_BINARY_DIR "/orvane";

// Runs orvane with these arguments, its stderr into `err`; `prefix` runs first in the same
// shell (a limit on the size of the files it may write).
int runOrvane(const std::vector<std::string>& args, const fs::path& err,
              const std::string& prefix = "") {
  std::string cmd = prefix + "exec '" + kOrvane + "'";
  for (const std::string& s : args) cmd += " '" + s + "'";
  cmd += " >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MixRec, AHeadlessScriptRecordsTheRenderedOutputAndItsExitCompletesTheTake) {
  std::string error;
  fs::create_directories(dir_ / "pack");
  ASSERT_TRUE(testing::writeSyntheticPack((dir_ / "pack").string(), &error)) << error;
  std::ofstream(dir_ / "script.txt") << "4600 touch vcontrol\n4700 touch happer1\n"
                                        "5000.5 click mixrec\n7000 touch happer2\n"
                                        "9000 click mixrec\n9500 click mixrec\n"
                                        "11000 click exiter\n";
  const int rc =
      runOrvane({"--headless", "--seconds", "20", "--assets", (dir_ / "pack").string(), "--script",
                 (dir_ / "script.txt").string(), "--render", (dir_ / "out.wav").string(),
                 "--recordings", (dir_ / "rec").string(), "--verbose"},
                dir_ / "err.txt");
  const std::string err = slurp(dir_ / "err.txt");
  ASSERT_EQ(rc, 0) << err;
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 2u) << err;
  const Read render = readSound(dir_ / "out.wav");
  ASSERT_EQ(render.samples.size(), 2u * 11000 * 48);
  // Their names come from the wall clock (the second take's may be the first's with "-2"):
  // the takes are told apart by their lengths, 4 s and 1.5 s.
  Read first = readSound(takes[0]), second = readSound(takes[1]);
  if (first.samples.size() < second.samples.size()) std::swap(first, second);
  EXPECT_LE(worstDifference(first.samples, render.samples, frameAt(5000.5), frameAt(9000)),
            kHalfStep);
  EXPECT_LE(worstDifference(second.samples, render.samples, frameAt(9500), frameAt(11000)),
            kHalfStep);
  for (const auto& t : takes) EXPECT_NE(err.find(t.string()), std::string::npos) << err;

  // A folder that can't be made: said on stderr, and the run goes on to its end.
  std::ofstream(dir_ / "plain") << "x";
  const int bad =
      runOrvane({"--headless", "--seconds", "12", "--assets", (dir_ / "pack").string(), "--script",
                 (dir_ / "script.txt").string(), "--recordings", (dir_ / "plain" / "rec").string()},
                dir_ / "err2.txt");
  EXPECT_EQ(bad, 0);
  EXPECT_NE(slurp(dir_ / "err2.txt").find((dir_ / "plain" / "rec").string()), std::string::npos)
      << slurp(dir_ / "err2.txt");
}

// ---- Faults and signals during a take, through the binary ----

class MixRecFaults : public MixRec {
 protected:
  void SetUp() override {
    MixRec::SetUp();
    std::string error;
    fs::create_directories(dir_ / "pack");
    ASSERT_TRUE(testing::writeSyntheticPack((dir_ / "pack").string(), &error)) << error;
    std::ofstream(script()) << "4600 touch vcontrol\n4700 touch happer1\n5000 click mixrec\n"
                               "7000 touch happer2\n";
  }
  fs::path script() const { return dir_ / "script.txt"; }
  std::vector<std::string> args(double seconds, const fs::path& rec) const {
    return {"--headless",
            "--seconds",
            std::to_string(seconds),
            "--assets",
            (dir_ / "pack").string(),
            "--script",
            script().string(),
            "--recordings",
            rec.string()};
  }
  // A run of a second that records nothing.
  std::vector<std::string> quick(const fs::path& rec) const {
    return {"--headless",   "--seconds", "1", "--assets", (dir_ / "pack").string(),
            "--recordings", rec.string()};
  }
  // The take of a run to `seconds` that nothing disturbs: 5 s to the run's end.
  Read reference(double seconds) {
    EXPECT_EQ(runOrvane(args(seconds, dir_ / "ref"), dir_ / "ref.txt"), 0)
        << slurp(dir_ / "ref.txt");
    const auto takes = takesIn(dir_ / "ref");
    EXPECT_EQ(takes.size(), 1u);
    return takes.empty() ? Read{} : readSound(takes[0]);
  }
  // Starts a run of a day into `rec` (more `more`), and returns once its take is under way:
  // the take's temporary file holds 200 KB.
  pid_t startLongTake(const fs::path& rec, const fs::path& err,
                      const std::vector<std::string>& more = {}) {
    std::string cmd = "exec '" + kOrvane + "'";
    std::vector<std::string> a = args(86400, rec);
    a.insert(a.end(), more.begin(), more.end());
    for (const std::string& x : a) cmd += " '" + x + "'";
    cmd += " 2>'" + err.string() + "'";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 2000 && !partOf(rec, 200000).has_value(); ++i) usleep(5000);
    EXPECT_TRUE(partOf(rec, 200000).has_value()) << "the take never got under way";
    return pid;
  }
  // The take's temporary file in `rec`, once it holds `bytes`.
  static std::optional<fs::path> partOf(const fs::path& rec, std::uintmax_t bytes) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rec, ec))
      if (e.path().extension() == ".part" && fs::file_size(e.path(), ec) >= bytes && !ec)
        return e.path();
    return std::nullopt;
  }
  static std::vector<std::string> hidden(const fs::path& d) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename());
    return out;
  }
  static std::string seconds(std::size_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(samples) / 2 / 48000);
    return text;
  }
  // Whether `kept` is the start of `whole`, sample for sample.
  static bool startOf(const std::vector<float>& kept, const std::vector<float>& whole) {
    return !kept.empty() && kept.size() <= whole.size() &&
           std::equal(kept.begin(), kept.end(), whole.begin());
  }
};

// A full disk part way through a take (a file size limit standing in for it): the take is
// kept as a valid FLAC up to its last whole block, the exact start of what an undisturbed run
// records; stderr says what was kept, where and why; the run fails.
TEST_F(MixRecFaults, AFullDiskKeepsTheTakeUpToThereSaysSoAndFailsTheRun) {
  const Read whole = reference(40);
  ASSERT_EQ(whole.samples.size(), 2u * 35 * 48000);
  const int rc =
      runOrvane(args(40, dir_ / "rec"), dir_ / "err.txt", "trap '' XFSZ; ulimit -f 512; ");
  const std::string err = slurp(dir_ / "err.txt");
  EXPECT_EQ(rc, 1) << err;
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 1u) << err;
  EXPECT_EQ(hidden(dir_ / "rec"), std::vector<std::string>{});
  const Read kept = readSound(takes[0]);
  EXPECT_TRUE(startOf(kept.samples, whole.samples)) << kept.samples.size() << " samples";
  EXPECT_LT(kept.samples.size(), whole.samples.size());
  SF_INFO info{};
  SNDFILE* f = sf_open(takes[0].c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(static_cast<std::size_t>(info.frames) * 2, kept.samples.size());  // the header's count
  EXPECT_NE(err.find("orvane: recording stopped at "), std::string::npos) << err;
  EXPECT_NE(err.find(": write failed (File too large); kept " + takes[0].string() + " (" +
                     seconds(kept.samples.size()) + ", a valid FLAC up to its last whole block)"),
            std::string::npos)
      << err;
}

// SIGTERM during a take: the render is given up (the file it would replace left as it
// was), the take is finished and named, and the message says which is which.
TEST_F(MixRecFaults, ASignalDuringATakeFinishesItAndSaysWhatWasKeptAndWhatGivenUp) {
  const fs::path out = dir_ / "out.wav";
  std::ofstream(out) << "the previous render";
  const pid_t pid = startLongTake(dir_ / "rec", dir_ / "err.txt", {"--render", out.string()});
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string err = slurp(dir_ / "err.txt");
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 1u) << err;
  const Read take = readSound(takes[0]);
  EXPECT_GT(take.samples.size(), 0u);
  EXPECT_NE(err.find("orvane: stopped by signal 15 (Terminated) at "), std::string::npos) << err;
  EXPECT_NE(err.find(" ms; given up, left as they were: --render " + out.string() +
                     "; the recording is kept\norvane: recording saved: " + takes[0].string() +
                     " (" + seconds(take.samples.size()) + ")\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(slurp(out), "the previous render");
  EXPECT_EQ(hidden(dir_ / "rec"), std::vector<std::string>{});
  EXPECT_EQ(hidden(dir_), std::vector<std::string>{});
}

// SIGKILL during a take leaves its temporary file, a FLAC with no length: the next start
// recovers it into NAME-recovered.flac, cut after its last whole frame with its length in
// the header, the start of what was played, and says so. Not while its writer holds it.
TEST_F(MixRecFaults, ATakeAKilledRunLeftIsRecoveredAtTheNextStart) {
  const Read whole = reference(30);
  const pid_t pid = startLongTake(dir_ / "rec", dir_ / "err.txt");
  ASSERT_GT(pid, 0);
  const auto part = partOf(dir_ / "rec", 200000);
  ASSERT_TRUE(part.has_value());
  // Still being written: a start now leaves it alone, whatever its age.
  fs::last_write_time(*part, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  EXPECT_EQ(runOrvane(quick(dir_ / "rec"), dir_ / "err1.txt"), 0);
  EXPECT_TRUE(fs::exists(*part)) << slurp(dir_ / "err1.txt");
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(fs::exists(*part));
  // Left a minute ago: recovered.
  fs::last_write_time(*part, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  const int rc = runOrvane(quick(dir_ / "rec"), dir_ / "err2.txt");
  const std::string err = slurp(dir_ / "err2.txt");
  EXPECT_EQ(rc, 0) << err;
  EXPECT_FALSE(fs::exists(*part));
  const auto takes = takesIn(dir_ / "rec");
  ASSERT_EQ(takes.size(), 1u) << err;
  EXPECT_EQ(takes[0].stem().string().substr(takes[0].stem().string().size() - 10), "-recovered");
  const Read kept = readSound(takes[0]);
  const std::size_t overlap = std::min(kept.samples.size(), whole.samples.size());
  EXPECT_TRUE(
      startOf(std::vector<float>(kept.samples.begin(),
                                 kept.samples.begin() + static_cast<std::ptrdiff_t>(overlap)),
              whole.samples));
  EXPECT_NE(err.find("orvane: recovered a recording cut short (its run was stopped while it "
                     "ran): " +
                     takes[0].string() + " (" + seconds(kept.samples.size()) + ")\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace orv::test
