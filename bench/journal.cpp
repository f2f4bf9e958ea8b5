// The session journal's figures beside their targets: what a busy hour of play costs on disk
// (target <= 5 MB), what journalling costs the event thread per frame (target <= 1 % of the
// frame's 1 ms budget: 10 us), and how fast a 10-minute session exports and in how much
// memory (targets >= 100x real time, <= 100 MB resident), through `orvane --export`.
// Printed, never asserted.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "journal/keeper.h"
#include "testing/sim_app.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A busy player: a pad every 2 s, a knob dragged for half a second every 5 s, a stutter gate
// every 20 s, a key every 3 s, a random mix every 90 s.
struct Busy {
  orv::testing::SimApp& app;
  std::mt19937 rng{7};
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)) + 1; }
  void play(double seconds) {
    orv::sim::SimPlatform& s = app.sim();
    app.openMixer();
    for (double t = app.now(); t < seconds * 1000; t += 1000) {
      app.runUntil(t);
      const auto sec = static_cast<long>(t / 1000);
      if (sec % 2 == 0) s.touch("happer" + std::to_string(pick(30)));
      if (sec % 3 == 0) s.key(65 + pick(20), 97 + pick(20));
      if (sec % 20 == 0) {
        s.touch("studderControl");
        s.touch("blinker" + std::to_string(16 + pick(14)));
      }
      if (sec % 90 == 0) s.touch("randommix");
      if (sec % 5 == 0) {
        const int n = pick(30);
        const std::string knob = n == 1 ? "volume_mc" : "volume_mc" + std::to_string(n);
        const orv::Control& k = s.controls().find(knob);
        s.press(knob);
        for (int f = 0; f < 30; ++f) {
          app.runUntil(app.now() + 1000.0 / 60);
          s.move(k.x + 6, k.y + 6 + f);
        }
        s.release();
      }
    }
    app.runUntil(seconds * 1000);
  }
};

struct Run {
  std::string journal;
  double eventUs = 0;  // journalling's time on the event thread, a frame
  std::uint64_t frames = 0;
};

Run play(const std::string& stateDir, double seconds) {
  orv::audio::SoundBank bank;
  orv::testing::SimAppOptions o;
  o.capture = false;
  o.assetsDir = ORV_ASSET_DIR;
  // The keeper needs the bank the app plays: a first SimApp loads it, the timed one shares it.
  auto loader = std::make_unique<orv::testing::SimApp>(o);
  const orv::audio::SoundBank& shared = loader->bank();
  orv::journal::SessionKeeper::Options ko;
  ko.stateDir = stateDir;
  ko.packDir = ORV_ASSET_DIR;
  ko.runner = "headless";
  orv::journal::SessionKeeper keeper(shared, ko);
  keeper.start();
  o.sharedBank = &shared;
  o.keeper = &keeper;
  orv::testing::SimApp app(o);
  // The observer SimApp set goes through the keeper; timed around the same call.
  double us = 0;
  app.audio().audio().setPublishObserver(
      [&](std::int64_t frame, const orv::audio::Command* c, std::size_t n) {
        const auto t = Clock::now();
        keeper.onPublish(frame, c, n);
        us += std::chrono::duration<double, std::micro>(Clock::now() - t).count();
      });
  Busy busy{app};
  busy.play(seconds);
  Run r;
  r.frames = app.sim().framesDelivered();
  // note(), as the frame handler calls it, at its dearest: a knob moved every frame.
  orv::SessionState s = app.state().session;
  constexpr int kNotes = 10000;
  const auto t = Clock::now();
  for (int i = 0; i < kNotes; ++i) {
    s.channels[static_cast<std::size_t>(i % 30)].volumeY += 0.01;
    keeper.note(s);
  }
  const double noteUs =
      std::chrono::duration<double, std::micro>(Clock::now() - t).count() / kNotes;
  keeper.finish(app.audio().framesRendered());
  r.journal = keeper.journalPath();
  r.eventUs = us / static_cast<double>(r.frames) + noteUs;
  return r;
}

}  // namespace

int main() {
  const fs::path dir = fs::path(ORV_BINARY_DIR) / "bench-journal";
  fs::remove_all(dir);
  fs::create_directories(dir);

  const Run hour = play((dir / "hour").string(), 3600);
  const double mb = static_cast<double>(fs::file_size(hour.journal)) / 1e6;
  std::printf("busy hour journalled: %.2f MB (target <= 5 MB)\n", mb);
  const double perFrame = hour.eventUs;
  std::printf(
      "journalling on the event thread: %.2f us a frame, %.2f %% of the 1 ms frame budget "
      "(target <= 1 %%)\n",
      perFrame, perFrame / 10.0);

  const Run ten = play((dir / "ten").string(), 600);
  const std::string out = (dir / "ten.flac").string();
  const std::string cmd = std::string(ORV_BINARY_DIR) + "/orvane --export latest --out " + out +
                          " --state-dir " + (dir / "ten").string();
  const auto t = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(Clock::now() - t).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("export failed\n");
    return 1;
  }
  std::printf(
      "10-minute session exported in %.2f s: %.0fx real time (target >= 100x), %.0f MB "
      "resident at most (target <= 100 MB)\n",
      wall, 600.0 / wall, static_cast<double>(usage.ru_maxrss) / 1024.0);
  (void)ten;
  return 0;
}
