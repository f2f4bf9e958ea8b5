// The session journal through the real runs of orvane: a headless performance kept in the
// state folder, listed by --sessions, rendered again by --export (the whole of it, a stretch,
// stems) against the run's own --render, brought back by a second run's `tap restore`, SAVE
// LAST in the sim, a run killed by SIGKILL, a full disk, and damaged files in the folder.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_file.h"
#include "journal/keeper.h"
#include "robust_process.h"
#include "testing/sim_app.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

const std::string kOrvane = ORV_BINARY_DIR "/orvane";

// Pads, two knob drags, a mix size and three recorded keys (A on, S on, A off: channel 2
// stays on by its key), then loop 7 out again.
constexpr const char* kPerformance = R"(4600 touch vcontrol
4600 touch happer5
4700 touch happer20
4800 touch happer7
5500 press balance_mc20
5520 move 410.5 767
5600 release
6000 press volume_mc5
6000 move 366 36.475
6150 move 366 37
6150 release
6300 tap num6
7000 key 65 97
7300 key 83 115
7500 key 65 97
9000 touch happer7
)";

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(ORV_BINARY_DIR) / "test-output" / "journal" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "scratch");
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string state() const { return path("state"); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  robust::Child orvane(std::vector<std::string> args, long maxFileBytes = -1) const {
    return robust::runProcess(kOrvane, args, {{"XDG_STATE_HOME", std::nullopt}}, path("scratch"),
                              120, maxFileBytes);
  }
  // A headless run of `script` for `seconds`, kept in the state folder.
  robust::Child run(const std::string& script, double seconds, std::vector<std::string> more = {}) {
    write("script.txt", script);
    std::vector<std::string> args = {"--headless", "--seconds",        std::to_string(seconds),
                                     "--script",   path("script.txt"), "--state-dir",
                                     state()};
    args.insert(args.end(), more.begin(), more.end());
    return orvane(args);
  }
  std::vector<std::string> sessionLines() const {
    const robust::Child c = orvane({"--sessions", "--state-dir", state()});
    EXPECT_EQ(c.code, 0) << c.err;
    std::vector<std::string> lines;
    std::istringstream in(c.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  fs::path dir_;
};

// Interleaved stereo samples of a sound file as floats (a 24-bit FLAC as its steps / 2^23).
std::vector<float> readSound(const std::string& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    ADD_FAILURE() << "cannot read " << file;
    return {};
  }
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  std::vector<float> out(static_cast<std::size_t>(info.frames) * 2);
  sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
    std::vector<int> ints(out.size());
    sf_readf_int(f, ints.data(), info.frames);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<float>(ints[i] / 256) / 8388608.0f;
  } else {
    sf_readf_float(f, out.data(), info.frames);
  }
  sf_close(f);
  return out;
}

// The largest difference between `got` and frames [from, from + got frames) of `want`.
double maxDiff(const std::vector<float>& got, const std::vector<float>& want, std::size_t from) {
  EXPECT_LE(2 * from + got.size(), want.size());
  double worst = 0;
  for (std::size_t i = 0; i < got.size() && 2 * from + i < want.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want[2 * from + i]));
  return worst;
}

// Half a 24-bit step, and a little for the float's own rounding.
constexpr double kRounding = 0.5 / 8388608.0 + 1e-9;

// Removes from `line` each field `"name": value, ` (the value up to the next comma).
std::string dropField(std::string line, const std::string& name) {
  for (std::size_t at; (at = line.find("\"" + name + "\": ")) != std::string::npos;) {
    const std::size_t comma = line.find(", ", at);
    line.erase(at, comma == std::string::npos ? std::string::npos : comma + 2 - at);
  }
  return line;
}

// The lines of a state dump that say what a restore brings back, with the voice ids (new
// voices every run) left out.
std::vector<std::string> restoredLines(const std::string& dump) {
  static const char* const kKept[] = {"\"volume_mc",   "\"balance_mc", "\"g",           "\"blinker",
                                      "\"num",         "\"mixnum\"",   "\"restarter\"", "{\"n\"",
                                      "\"playarray\"", "{\"code\""};
  std::vector<std::string> out;
  std::istringstream in(dump);
  for (std::string l; std::getline(in, l);) {
    const std::string t = l.substr(std::min(l.find_first_not_of(' '), l.size()));
    bool kept = false;
    for (const char* k : kKept) kept = kept || t.rfind(k, 0) == 0;
    if (!kept) continue;
    // Voice ids, and the level lights' opacity (the loops' phase: the runs restarted them
    // at different times).
    std::string line = dropField(dropField(t, "voice"), "alpha");
    // What the knobs last gave a channel that is off is history, not state.
    if (line.find("\"hup\": true, \"starter\": false") != std::string::npos)
      line = line.substr(0, std::min(line.find("\"newvolume\""), line.size()));
    out.push_back(line);
  }
  return out;
}

// Whether `line` is ID<TAB>START<TAB>SECONDS: 20270103-101500, 2027-01-03T10:15:00Z.
bool sessionLine(const std::string& line, const std::string& seconds) {
  const auto shaped = [](const std::string& text, const std::string& form) {
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
      if (form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i])
        return false;
    return true;
  };
  const std::size_t a = line.find('\t'), b = line.rfind('\t');
  return a != std::string::npos && b > a && shaped(line.substr(0, a), "99999999-999999") &&
         shaped(line.substr(a + 1, b - a - 1), "9999-99-99T99:99:99Z") &&
         line.substr(b + 1) == seconds;
}

TEST_F(Sessions, APerformanceIsListedExportedAsRenderedAndRestored) {
  const robust::Child first =
      run(kPerformance, 12, {"--render", path("first.wav"), "--dump", path("first.json")});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::vector<std::string> lines = sessionLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(sessionLine(lines[0], "12.000")) << lines[0];

  // The whole session, and a stretch of it, as the run rendered them.
  const std::vector<float> rendered = readSound(path("first.wav"));
  ASSERT_EQ(rendered.size(), 2u * 576000);
  robust::Child e =
      orvane({"--export", "latest", "--out", path("all.flac"), "--state-dir", state()});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<float> all = readSound(path("all.flac"));
  ASSERT_EQ(all.size(), rendered.size());
  EXPECT_LE(maxDiff(all, rendered, 0), kRounding);
  const std::string id = lines[0].substr(0, lines[0].find('\t'));
  e = orvane({"--export", id, "--out", path("part.flac"), "--from", "5", "--to", "8.5",
              "--state-dir", state()});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<float> part = readSound(path("part.flac"));
  ASSERT_EQ(part.size(), 2u * 168000);
  EXPECT_LE(maxDiff(part, rendered, 240000), kRounding);

  // A run that plays nothing does not hide it: the next run still offers the first back; a tap
  // brings back its loops, knobs, mix size and key recording, sounding from the tap on, and the
  // next pad does not restart the loops.
  ASSERT_EQ(run("1000 touch vcontrol\n", 2).code, 0);
  const robust::Child second =
      run("5000 tap restore\n", 6, {"--render", path("second.wav"), "--dump", path("second.json")});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(restoredLines(robust::slurp(path("second.json"))),
            restoredLines(robust::slurp(path("first.json"))));
  const std::vector<float> heard = readSound(path("second.wav"));
  const std::size_t tap = 5000 * 48;
  float before = 0, after = 0;
  for (std::size_t i = 0; i < 2 * tap; ++i) before = std::max(before, std::fabs(heard[i]));
  for (std::size_t i = 2 * tap; i < 2 * (tap + 48); ++i)
    after = std::max(after, std::fabs(heard[i]));
  EXPECT_EQ(before, 0.0f);
  EXPECT_GT(after, 0.0f) << "the restored loops sound within a millisecond of the tap";
  EXPECT_EQ(sessionLines().size(), 3u);
}

// Stutter gates, knob drags while they run and a stop-all: every setting the per-frame mixing
// applies, the journal leaves out only those that change nothing.
TEST_F(Sessions, GatesAndDragsExportAsRendered) {
  std::string script = robust::slurp(ORV_SOURCE_DIR "/tests/scripts/gate_drag_stop.txt");
  // Without its state dumps: this run writes none.
  std::string kept;
  std::istringstream lines(script);
  for (std::string l; std::getline(lines, l);)
    if (l.find(" dump ") == std::string::npos) kept += l + "\n";
  script = kept;
  const robust::Child r = run(script, 9, {"--render", path("gate.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  const robust::Child e =
      orvane({"--export", "latest", "--out", path("gate.flac"), "--state-dir", state()});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<float> rendered = readSound(path("gate.wav"));
  const std::vector<float> exported = readSound(path("gate.flac"));
  ASSERT_EQ(exported.size(), rendered.size());
  EXPECT_LE(maxDiff(exported, rendered, 0), kRounding);
}

// Two packs switched in while loops play: the journal names each, and the export reads them
// and swaps them in on the same samples.
TEST_F(Sessions, PackSwitchesExportAsRendered) {
  const robust::Child r = run(R"(4600 touch vcontrol
4600 touch happer5
4700 touch happer20
5000 touch pack
5100 touch packitem2
6000 touch happer9
7000 touch pack
7100 touch packitem3
)",
                              9, {"--render", path("packs.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = sessionLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string journal =
      robust::slurp(state() + "/" + lines[0].substr(0, lines[0].find('\t')) + ".orvj");
  EXPECT_NE(journal.find("/packs/techno"), std::string::npos);
  EXPECT_NE(journal.find("/packs/electro"), std::string::npos);
  const robust::Child e =
      orvane({"--export", "latest", "--out", path("packs.flac"), "--state-dir", state()});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<float> rendered = readSound(path("packs.wav"));
  const std::vector<float> exported = readSound(path("packs.flac"));
  ASSERT_EQ(exported.size(), rendered.size());
  EXPECT_LE(maxDiff(exported, rendered, 0), kRounding);
  // A restore brings the pack it ended on back with its loops.
  const robust::Child again = run("5000 tap restore\n", 6, {"--dump", path("again.json")});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(robust::slurp(path("again.json")).find("\"pack\": \"electro\""), std::string::npos);
}

TEST_F(Sessions, StemsSumToTheMixBeforeTheLimiter) {
  // A quiet mix (two loops at low knobs, a kick) that never reaches the limiter.
  const robust::Child r = run(R"(4600 touch vcontrol
4600 touch happer3
4600 touch happer12
4700 press volume_mc3
4700 move 270 40
4750 release
4800 press volume_mc12
4800 move 1086 44
4850 release
6000 key 191 47
)",
                              8, {"--render", path("quiet.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  fs::create_directories(path("stems"));
  const robust::Child e = orvane(
      {"--export", "latest", "--stems", path("stems"), "--from", "4", "--state-dir", state()});
  ASSERT_EQ(e.code, 0) << e.err;
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(path("stems"))) names.push_back(f.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b12.flac", "b3.flac", "bd.flac"}));
  const std::vector<float> mix = readSound(path("quiet.wav"));
  std::vector<float> sum;
  for (const std::string& n : names) {
    const std::vector<float> stem = readSound(path("stems/" + n));
    ASSERT_EQ(stem.size(), 2u * 4 * 48000) << n;
    sum.resize(stem.size());
    for (std::size_t i = 0; i < stem.size(); ++i) sum[i] += stem[i];
  }
  float peak = 0;
  for (float x : mix) peak = std::max(peak, std::fabs(x));
  ASSERT_LT(peak, 0.85f) << "the mix must stay under the limiter";
  EXPECT_LE(maxDiff(sum, mix, 4 * 48000), 1e-5);
}

TEST_F(Sessions, SaveLastWritesWhatWasHeard) {
  const std::string script = std::string(kPerformance) + "10000 tap keeplast\n";
  const robust::Child r =
      run(script, 12, {"--render", path("run.wav"), "--recordings", path("rec")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<fs::path> saved;
  for (const auto& f : fs::directory_iterator(path("rec"))) saved.push_back(f.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].filename().string().rfind("orvane-last-", 0), 0u) << saved[0];
  // Shorter than two minutes: all of it, up to the tap's sample.
  const std::vector<float> kept = readSound(saved[0].string());
  ASSERT_EQ(kept.size(), 2u * 10000 * 48);
  EXPECT_LE(maxDiff(kept, readSound(path("run.wav")), 0), kRounding);
}

TEST_F(Sessions, AKilledRunKeepsItsJournalAndAFullDiskStopsOnlyTheJournal) {
  write("script.txt", kPerformance);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(kOrvane.c_str(), kOrvane.c_str(), "--headless", "--seconds", "86400", "--script",
          path("script.txt").c_str(), "--state-dir", state().c_str(), nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::vector<std::string> lines = sessionLines();
  ASSERT_EQ(lines.size(), 1u);
  const double seconds = std::stod(lines[0].substr(lines[0].rfind('\t') + 1));
  std::printf("killed after 2.5 s: %.1f s of the session kept\n", seconds);
  ASSERT_GT(seconds, 12.0);
  // What it kept is what was played: its first 11 s as a whole run of 12 s renders them.
  const robust::Child whole = run(kPerformance, 12, {"--render", path("whole.wav")});
  ASSERT_EQ(whole.code, 0) << whole.err;
  const std::string id = lines[0].substr(0, lines[0].find('\t'));
  const robust::Child e =
      orvane({"--export", id, "--to", "11", "--out", path("kept.flac"), "--state-dir", state()});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_LE(maxDiff(readSound(path("kept.flac")), readSound(path("whole.wav")), 0), kRounding);

  // A disk that fills while a stutter gate keeps the journal growing: the journal stops and
  // says so, the run plays on to its end.
  fs::remove_all(state());
  write("script.txt",
        std::string(kPerformance) + "9100 touch studderControl\n9200 touch blinker20\n");
  const robust::Child full = orvane(
      {"--headless", "--seconds", "1200", "--script", path("script.txt"), "--state-dir", state()},
      4096);
  EXPECT_EQ(full.code, 0) << full.err;
  EXPECT_NE(full.err.find("write failed"), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("no longer kept"), std::string::npos) << full.err;
  EXPECT_EQ(sessionLines().size(), 1u) << "what was written before the disk filled still lists";
}

// Where the app may free the bank it started with (the window, once another pack came in),
// SAVE 2:00 reads the pack anew from its folder, and gives the same samples.
TEST_F(Sessions, ASaveReadsThePackAnewWhereTheBankIsNotKept) {
  audio::SoundBank pack;
  std::string error;
  ASSERT_TRUE(pack.loadPack(ORV_ASSET_DIR, &error)) << error;
  journal::SessionKeeper::Options ko;
  ko.stateDir = state();
  ko.recordingsDir = path("rec");
  ko.packDir = ORV_ASSET_DIR;
  ko.bankKept = false;
  journal::SessionKeeper keeper(pack, ko);
  keeper.start();
  testing::SimAppOptions o;
  o.sharedBank = &pack;
  o.keeper = &keeper;
  testing::SimApp app(o);
  app.openMixer();
  app.sim().touch("happer6");
  app.runUntil(6000);
  app.sim().tap("keeplast");
  app.runUntil(6500);
  keeper.finish(app.audio().framesRendered());
  std::vector<fs::path> saved;
  for (const auto& f : fs::directory_iterator(path("rec"))) saved.push_back(f.path());
  ASSERT_EQ(saved.size(), 1u);
  audio::DecodedSound kept;
  ASSERT_TRUE(audio::readSoundFile(saved[0].string(), 48000, audio::SoundLimits{}, &kept, &error))
      << error;
  ASSERT_EQ(kept.floats.size(), 2u * 6000 * 48);
  for (std::size_t i = 0; i < kept.floats.size(); ++i)
    ASSERT_NEAR(kept.floats[i], app.output()[i], 0.5 / 8388608.0 + 1e-7) << "sample " << i;
}

TEST_F(Sessions, DamagedFilesAreNamedAndSkipped) {
  ASSERT_EQ(run(kPerformance, 10).code, 0);
  const std::vector<std::string> good = sessionLines();
  ASSERT_EQ(good.size(), 1u);
  const std::string goodId = good[0].substr(0, good[0].find('\t'));
  const std::string bytes = robust::slurp(state() + "/" + goodId + ".orvj");
  ASSERT_GT(bytes.size(), 200u);

  struct Case {
    const char* id;
    std::string bytes;
    const char* said;  // in the message; empty: the file still lists, cut short
  };
  std::string flippedHeader = bytes;
  flippedHeader[20] = static_cast<char>(flippedHeader[20] ^ 0x40);
  std::string otherVersion = bytes;
  otherVersion[8] = 9;
  // A byte changed three quarters in: its chunk fails its CRC, and what comes before it reads.
  std::string flippedTail = bytes;
  flippedTail[bytes.size() * 3 / 4] = static_cast<char>(flippedTail[bytes.size() * 3 / 4] ^ 1);
  const std::vector<Case> cases = {
      {"20000101-000001", "not a journal at all\n", "not an Orvane session journal"},
      {"20000101-000002", "", "not an Orvane session journal"},
      {"20000101-000003", flippedHeader, "header does not read"},
      {"20000101-000004", otherVersion, "version 9"},
      {"20000101-000005", bytes.substr(0, 14), "cut short before its header ends"},
      {"20000101-000006", bytes.substr(0, bytes.size() - 7), ""},
      {"20000101-000007", flippedTail, ""},
  };
  for (const Case& c : cases) {
    std::ofstream(state() + "/" + c.id + ".orvj", std::ios::binary) << c.bytes;
  }
  const robust::Child list = orvane({"--sessions", "--state-dir", state()});
  ASSERT_EQ(list.code, 0) << list.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const bool listed = list.out.find(std::string(c.id) + "\t") != std::string::npos;
    const robust::Child e = orvane(
        {"--export", c.id, "--out", path(std::string(c.id) + ".flac"), "--state-dir", state()});
    if (c.said[0] != '\0') {
      EXPECT_FALSE(listed);
      EXPECT_NE(list.err.find(std::string(c.id) + ".orvj: "), std::string::npos) << list.err;
      EXPECT_NE(list.err.find(c.said), std::string::npos) << list.err;
      EXPECT_EQ(e.code, 2);
      EXPECT_NE(e.err.find(c.said), std::string::npos) << e.err;
      EXPECT_FALSE(fs::exists(path(std::string(c.id) + ".flac")));
    } else {
      // Cut or damaged after its header: read up to its last whole record.
      EXPECT_TRUE(listed) << list.out;
      EXPECT_EQ(e.code, 0) << e.err;
      const std::size_t at = list.out.find(std::string(c.id) + "\t");
      const std::string line = list.out.substr(at, list.out.find('\n', at) - at);
      const double seconds = std::stod(line.substr(line.rfind('\t') + 1));
      EXPECT_GT(seconds, 4.0) << line;
      EXPECT_LE(seconds, 10.0) << line;
    }
  }
  // The good session is still the latest, listed and exported; a restore still finds it.
  EXPECT_EQ(list.out.substr(0, goodId.size()), goodId);
  EXPECT_EQ(orvane({"--export", "latest", "--out", path("good.flac"), "--state-dir", state()}).code,
            0);
  EXPECT_EQ(orvane({"--export", "nosuch", "--out", path("x.flac"), "--state-dir", state()}).code,
            2);
  // Another pack would not sound as the session did: refused, naming the session's pack.
  const robust::Child other =
      orvane({"--export", "latest", "--out", path("other.flac"), "--assets",
              ORV_BINARY_DIR "/assets/packs/techno", "--state-dir", state()});
  EXPECT_EQ(other.code, 2);
  EXPECT_NE(other.err.find("has changed since (or is another)"), std::string::npos) << other.err;
  EXPECT_FALSE(fs::exists(path("other.flac")));
}

}  // namespace
}  // namespace orv
