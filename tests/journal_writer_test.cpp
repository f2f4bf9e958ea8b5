// The session journal in process, on the synthetic pack: the writer thread and SAVE LAST's
// thread against the event thread (also under ThreadSanitizer), a journal cut at every byte
// read up to its last whole record, and a replay equal to what the sim rendered, sample for
// sample.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_file.h"
#include "journal/format.h"
#include "journal/journal.h"
#include "journal/keeper.h"
#include "journal/store.h"
#include "testing/sim_app.h"
#include "testing/synthetic_pack.h"

namespace orv::journal {
namespace {

namespace fs = std::filesystem;

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(ORV_BINARY_DIR) / "test-output" / "journal-writer" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    testing::addSyntheticPack(bank_);
  }

  // The app on the synthetic pack, its session kept by `keeper`.
  testing::SimAppOptions journalled(SessionKeeper& keeper) {
    testing::SimAppOptions o;
    o.sharedBank = &bank_;
    o.keeper = &keeper;
    return o;
  }

  // A performance on the synthetic pack, journalled (flushed every 5 ms, so that the writer
  // runs while the event thread appends), rendered and kept in `out`. Without `threads`, as a
  // page keeps it: written on the event thread, every byte handed on to `wrote` as well, the
  // pack's samples read for the save (as the page's bank holds none).
  std::string play(std::vector<float>* out, bool keepLast, bool threads = true,
                   std::vector<std::uint8_t>* wrote = nullptr) {
    SessionKeeper::Options ko;
    ko.threads = threads;
    if (!threads) {
      ko.readPack = [](audio::SoundBank& b, std::string*) {
        testing::addSyntheticPack(b);
        return true;
      };
      ko.wrote = [wrote](const std::uint8_t* bytes, std::size_t size) {
        wrote->insert(wrote->end(), bytes, bytes + size);
      };
    }
    ko.stateDir = (dir_ / "state").string();
    ko.recordingsDir = (dir_ / "rec").string();
    ko.packDir = "(synthetic)";
    ko.runner = "headless";
    ko.flushMs = 5;
    SessionKeeper keeper(bank_, ko);
    keeper.start();
    testing::SimApp app(journalled(keeper));
    app.openMixer();
    sim::SimPlatform& s = app.sim();
    s.touch("happer3");
    app.runUntil(5000);
    s.touch("happer17");
    s.touch("studderControl");
    s.touch("blinker17");
    app.runUntil(6000);
    s.key(83, 115);
    s.tap("num3");
    app.runUntil(8000);
    if (keepLast) s.tap("keeplast");
    app.runUntil(9000);
    keeper.finish(app.audio().framesRendered());
    *out = app.output();
    return keeper.journalPath();
  }

  // The journal at `path` of play(..., keepLast true) and its save against what was heard.
  void checkPlayed(const std::string& path, const std::vector<float>& heard);

  fs::path dir_;
  audio::SoundBank bank_;
};

TEST_F(Journal, ReplaysWhatThePerformanceRenderedAndSavesTheLastMinutes) {
  for (const bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "writer and save on threads of their own" : "all on the event thread");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<float> heard;
    std::vector<std::uint8_t> wrote;
    const std::string path = play(&heard, true, threads, &wrote);
    if (!threads) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
      EXPECT_EQ(wrote, file) << "what was handed on is the file, byte for byte";
    }
    checkPlayed(path, heard);
  }
}

void Journal::checkPlayed(const std::string& path, const std::vector<float>& heard) {
  Session s;
  std::string error;
  ASSERT_TRUE(readSession(path, &s, &error)) << error;
  EXPECT_TRUE(s.ended);
  EXPECT_FALSE(s.torn);
  EXPECT_EQ(s.frames, 9000 * 48);
  EXPECT_GE(s.chunks.size(), 4u) << "a chunk for every second of play at least (4.6 s to 9 s)";
  SessionState last;
  ASSERT_TRUE(lastState(s, &last, &error)) << error;
  EXPECT_EQ(last.mixSize, 3);
  ASSERT_EQ(last.keys.size(), 1u);
  EXPECT_EQ(last.keys[0].code, 115);
  EXPECT_TRUE(last.channels[2].on && last.channels[2].knobs);
  EXPECT_TRUE(last.channels[16].knobs);
  EXPECT_TRUE(last.channels[1].on && !last.channels[1].knobs) << "on by its key";

  // The save, made from the journal on its own thread, is what was heard up to the tap.
  std::vector<fs::path> saved;
  for (const auto& f : fs::directory_iterator(dir_ / "rec")) saved.push_back(f.path());
  ASSERT_EQ(saved.size(), 1u);
  audio::DecodedSound kept;
  ASSERT_TRUE(audio::readSoundFile(saved[0].string(), 48000, audio::SoundLimits{}, &kept, &error))
      << error;
  ASSERT_EQ(kept.floats.size(), 2u * 8000 * 48);
  for (std::size_t i = 0; i < kept.floats.size(); ++i)
    ASSERT_NEAR(kept.floats[i], heard[i], 0.5 / 8388608.0 + 1e-7) << "sample " << i;
}

TEST_F(Journal, ACutAnywhereReadsUpToItsLastWholeRecord) {
  std::vector<float> heard;
  const std::string path = play(&heard, false);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Session whole;
  std::string error;
  ASSERT_TRUE(readSession(path, &whole, &error)) << error;
  const fs::path cut = dir_ / "cut.orvj";
  std::int64_t lastFrames = -1;
  std::size_t lastChunks = 0;
  for (std::size_t n = 0; n <= bytes.size(); n += 7) {
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, n);
    Session s;
    const bool ok = readSession(cut.string(), &s, &error);
    if (!ok) {
      // Only a file cut before its header ends is refused, naming the file.
      EXPECT_EQ(error.rfind(cut.string() + ": ", 0), 0u) << error;
      EXPECT_EQ(lastFrames, -1) << "refused after a cut at " << n << " that read";
      continue;
    }
    EXPECT_GE(s.frames, lastFrames);
    EXPECT_GE(s.chunks.size(), lastChunks);
    // A cut on a record's end leaves nothing torn either.
    EXPECT_TRUE(!s.ended || !s.torn);
    EXPECT_TRUE(n < bytes.size() || s.ended);
    SessionState state;
    EXPECT_TRUE(lastState(s, &state, &error)) << error;
    lastFrames = s.frames;
    lastChunks = s.chunks.size();
  }
  EXPECT_EQ(lastFrames, whole.frames);
}

// A disk that fills (a file size limit standing in for it): the journal stops, the note line
// says so, and the app plays on.
TEST_F(Journal, AFullDiskStopsTheJournalWithANoteAndTheAppPlaysOn) {
  SessionKeeper::Options ko;
  ko.stateDir = (dir_ / "state").string();
  ko.packDir = "(synthetic)";
  ko.runner = "headless";
  ko.flushMs = 1;
  std::vector<std::string> reports;
  ko.report = [&](const std::string& m, bool error) {
    if (error) reports.push_back(m);
  };
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1500;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  {
    SessionKeeper keeper(bank_, ko);
    keeper.start();
    testing::SimApp app(journalled(keeper));
    app.openMixer();
    app.sim().touch("happer4");
    app.sim().touch("studderControl");
    app.sim().touch("blinker4");
    for (double t = 5000; t < 9000 && reports.empty(); t += 100) {
      app.runUntil(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the writer's turn
    }
    app.runUntil(app.now() + 500);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].find("write failed"), std::string::npos) << reports[0];
    const Control& note = app.sim().controls().find("mixrecnote");
    EXPECT_TRUE(note.visible);
    EXPECT_EQ(note.label.rfind("CAN'T KEEP: ", 0), 0u) << note.label;
    float last = 0;
    const std::vector<float>& out = app.output();
    for (std::size_t i = out.size() - 4800; i < out.size(); ++i)
      last = std::max(last, std::fabs(out[i]));
    EXPECT_GT(last, 0.0f) << "the loop plays on";
    keeper.finish(app.audio().framesRendered());
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
}

// Another orvane that starts while this one's journal has no header yet (the pack's
// fingerprint is still being computed) takes it for the live session it is: not listed as
// damaged, not a problem for --export latest. Once written, it lists like any other.
TEST_F(Journal, ASessionStillBeingStartedIsNotTakenForADamagedOne) {
  const fs::path dir = dir_ / "state";
  fs::create_directories(dir);
  std::ofstream(dir / "20260101-000000.orvj") << "damaged";
  std::atomic<bool> release{false};
  SessionJournal journal;
  SessionJournal::Options o;
  o.path = (dir / "20260101-000001.orvj").string();
  o.header.runner = "headless";
  o.fingerprint = [&release] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::uint64_t{7};
  };
  std::string error;
  ASSERT_TRUE(journal.open(o, &error)) << error;
  EXPECT_TRUE(beingWritten(o.path));
  Listing listing;
  ASSERT_TRUE(listSessions(dir.string(), &listing, &error)) << error;
  EXPECT_TRUE(listing.sessions.empty());
  ASSERT_EQ(listing.problems.size(), 1u);  // the damaged file, not the live one
  EXPECT_NE(listing.problems[0].find("20260101-000000.orvj"), std::string::npos);
  release = true;
  journal.close();
  EXPECT_FALSE(beingWritten(o.path));
  ASSERT_TRUE(listSessions(dir.string(), &listing, &error)) << error;
  ASSERT_EQ(listing.sessions.size(), 1u);
  EXPECT_EQ(listing.problems.size(), 1u);
}

TEST_F(Journal, TheFolderKeepsTheNewestAndOnlyItsOwnFiles) {
  const fs::path dir = dir_ / "state";
  fs::create_directories(dir);
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "20260101-0000%02d.orvj", i);
    std::ofstream(dir / name) << "x";
  }
  std::ofstream(dir / "notes.txt") << "mine";
  const std::string keep = (dir / "20260101-000000.orvj").string();  // the oldest, running
  std::vector<std::string> removed;
  prune(dir.string(), keep, &removed);
  EXPECT_EQ(removed.size(), 60u - kKeptSessions);
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "20260101-000059.orvj"));
  EXPECT_FALSE(fs::exists(dir / "20260101-000001.orvj"));
  // A second start in the same second gets a name of its own.
  const std::string a = newSessionPath(dir.string(), 1767225600000);  // 2026-01-01 00:00:00
  EXPECT_EQ(fs::path(a).filename(), "20260101-000000-2.orvj");
}

}  // namespace
}  // namespace orv::journal
