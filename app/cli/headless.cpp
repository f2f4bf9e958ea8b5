#include "app/cli/headless.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "app/cli/script.h"
#include "app/cli/state_dump.h"
#include "app/pack.h"
#include "audio/wav_writer.h"
#include "base/output_file.h"
#include "base/regular_file.h"
#include "journal/keeper.h"
#include "journal/store.h"
#include "outbound/recordings.h"
#include "testing/sim_app.h"

namespace orv::cli {

namespace {

// The captured output goes to the file every this many virtual milliseconds, so that a long
// run never holds more than this much audio in memory. A stop signal is looked at as often.
constexpr double kDrainMs = 10000;

// The signal that asked the run to stop, set by the handler and read by the run loop: all the
// handler does, so the loop can give its outputs up cleanly.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void onStopSignal(int sig) {
  gStopSignal = sig;
}

// Catches SIGTERM, SIGINT and SIGHUP for the length of a run; a file size limit makes writes
// fail (and say so) rather than end the process.
class StopSignals {
 public:
  StopSignals() {
    gStopSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &sa, &old_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &oldXfsz_);
    // A pipe closed by its reader fails the write with EPIPE, said as any write error.
    sigaction(SIGPIPE, &ignore, &oldPipe_);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    sigaction(SIGXFSZ, &oldXfsz_, nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
  std::array<struct sigaction, 3> old_{};
  struct sigaction oldXfsz_ {};
  struct sigaction oldPipe_ {};
};

class Run {
 public:
  Run(const Options& o, std::ostream& err) : o_(o), err_(err) {}

  int exec() {
    const StopSignals signals;
    Script script;
    if (!readScript(script)) return 2;
    if (!checkOutputs(script)) return 2;
    // The pack, checked and read before anything runs.
    std::string packError;
    const std::string assetsDir = o_.assets.empty() ? builtAssetsDir() : o_.assets;
    std::vector<PackEntry> packs;
    int pack = 0;
    if (!choosePack(assetsDir, o_.pack, &packs, &pack, &packError)) {
      err_ << "orvane: " << packError << "\n";
      return 2;
    }
    const std::string packDir = packs[static_cast<std::size_t>(pack)].folder;
    if (!loadPackSounds(packDir, bank_, &packError) ||
        !loadPackManifest(packDir, manifest_, &packError)) {
      err_ << "orvane: " << printableMessage(packError) << "\n";
      return 2;
    }
    packs_ = packs;
    startKeeper(packDir);
    try {
      testing::SimAppOptions so;
      so.keeper = keeper_.get();
      so.sharedBank = &bank_;
      so.sharedManifest = &manifest_;
      so.packs = packs;
      so.pack = pack;
      so.seed = o_.seed;
      so.stageWidth = o_.stageWidth;
      so.stageHeight = o_.stageHeight;
      so.adsSupported = o_.ads == AdsMode::Sim;
      so.capture = !o_.render.empty();
      so.recordingsDir = recordingsDir(o_.recordings);
      so.recordingReport = [this](const std::string& message, bool always) {
        // A stop signal says where the takes went whatever the verbosity.
        if (gStopSignal != 0)
          stopReports_.push_back(message);
        else if (always || o_.verbose)
          err_ << "orvane: " << printableMessage(message) << "\n";
      };
      app_ = std::make_unique<testing::SimApp>(so);
    } catch (const std::exception& e) {
      err_ << "orvane: " << printableMessage(e.what()) << "\n";
      return 2;
    }
    checkControlNames(script, [this](const std::string& name) {
      return app_->sim().controls().tryFind(name) != nullptr;
    });
    if (!script.ok()) {
      err_ << formatErrors(script, scriptName());
      return 2;
    }
    removeStale(script);
    if (!openOutputs()) return 2;
    if (o_.verbose)
      err_ << "orvane: running " << o_.seconds << " s with " << script.events.size() << " events\n";

    const auto started = std::chrono::steady_clock::now();
    for (const ScriptEvent& ev : script.events) {
      if (!advance(ev.timeMs)) return stopped();
      if (app_->sim().exited()) break;
      if (!apply(ev)) return 1;
      if (app_->sim().exited()) break;
    }
    if (!app_->sim().exited() && !advance(o_.seconds * 1000.0)) return stopped();
    if (!finish()) return 1;
    // A take that failed part way was said, with what of it was kept: the run failed.
    if (app_->recorder().failedTakes() > 0) return 1;
    if (o_.verbose) {
      const double real =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      err_ << "orvane: stopped at " << app_->now() << " ms virtual after " << real << " s real\n";
    }
    const auto& code = app_->sim().device().exitCode;
    return code ? *code : 0;
  }

 private:
  std::string scriptName() const {
    return o_.script.empty() ? "(no script)" : printable(o_.script, 4096);
  }

  bool readScript(Script& script) {
    if (o_.script.empty()) return true;
    std::string text, error;
    if (!readRegularFile(o_.script, kMaxScriptBytes, &text, &error)) {
      err_ << "orvane: " << printable(error, 4096) << " (the script)\n";
      return false;
    }
    script = parseScript(text);
    checkEndTime(script, o_.seconds * 1000.0);
    if (script.ok()) return true;
    err_ << formatErrors(script, o_.script);
    return false;
  }

  // Every output can be made, and none is the same file as another or as the script, before
  // anything runs. Nothing is touched: an output replaces its file only at its end.
  bool checkOutputs(const Script& script) {
    struct Named {
      std::string what, path;
    };
    std::vector<Named> files;
    if (!o_.script.empty()) files.push_back({"--script", o_.script});
    if (!o_.render.empty()) files.push_back({"--render", o_.render});
    if (!o_.dump.empty()) files.push_back({"--dump", o_.dump});
    for (const ScriptEvent& ev : script.events)
      if (ev.verb == Verb::Dump)
        files.push_back({scriptName() + ":" + std::to_string(ev.line) + ": dump", ev.name});
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string error;
      if (i > 0 && !checkWritable(files[i].path, &error)) {
        err_ << "orvane: " << (files[i].what.rfind("--", 0) == 0 ? "" : files[i].what + ": ")
             << printable(error, 4096) << "\n";
        return false;
      }
      for (std::size_t j = 0; j < i; ++j) {
        // State dumps may write one file again and again, the last one staying; the render,
        // the script and a dump must each have a file of their own.
        const auto isDump = [](const Named& n) {
          return n.what == "--dump" || n.what.find(": dump") != std::string::npos;
        };
        const bool bothDumps = isDump(files[i]) && isDump(files[j]);
        if (!bothDumps && sameFile(files[i].path, files[j].path)) {
          err_ << "orvane: " << files[j].what << " and " << files[i].what << " name the same file ("
               << printable(files[i].path, 4096) << "); each output needs a file of its own\n";
          return false;
        }
      }
    }
    return true;
  }

  // What a run stopped by SIGKILL left in the folders written to: our own temporary files
  // whose writer is gone, removed and said.
  void removeStale(const Script& script) {
    std::vector<std::string> folders;
    const auto add = [&](const std::string& path) {
      if (path.empty()) return;
      const std::string dir = std::filesystem::path(path).parent_path().string();
      const std::string folder = dir.empty() ? "." : dir;
      if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
    };
    add(o_.render);
    add(o_.dump);
    for (const ScriptEvent& ev : script.events)
      if (ev.verb == Verb::Dump) add(ev.name);
    for (const std::string& folder : folders)
      for (const StaleTemporary& t : removeStaleTemporaries(folder))
        err_ << "orvane: removed " << printable(t.path, 4096)
             << ", an unfinished file of a run that was stopped\n";
  }

  bool openOutputs() {
    std::string error;
    // The most the run can render: the exit button may end it sooner.
    const auto maxFrames = static_cast<std::uint64_t>(std::ceil(o_.seconds * kSampleRate)) + 1;
    if (!o_.render.empty() && !wav_.open(o_.render, kSampleRate, maxFrames, &error)) {
      err_ << "orvane: " << printable(error, 4096) << "\n";
      return false;
    }
    if (o_.verbose && wav_.isRf64())
      err_ << "orvane: " << printable(o_.render, 4096)
           << ": more than a WAV file holds (4 GiB), written as RF64\n";
    return true;
  }

  // The session's journal: kept like the window's, in the state folder.
  void startKeeper(const std::string& packDir) {
    journal::SessionKeeper::Options ko;
    ko.stateDir = journal::stateDir(o_.stateDir);
    ko.recordingsDir = recordingsDir(o_.recordings);
    std::error_code ec;
    ko.packDir = std::filesystem::absolute(packDir, ec).lexically_normal().string();
    ko.runner = "headless";
    // A swap's pack, as the pack control chose it.
    ko.packFolder = [this] {
      const PackSwitcher* p = app_ ? app_->packs() : nullptr;
      return p == nullptr ? std::string() : packs_[static_cast<std::size_t>(p->current())].folder;
    };
    ko.report = [this](const std::string& message, bool error) {
      if (error || o_.verbose) err_ << "orvane: " << printable(message, 4096) << "\n";
    };
    keeper_ = std::make_unique<journal::SessionKeeper>(bank_, ko);
    keeper_->start();
    keeper_->status();
    if (o_.verbose && !keeper_->journalPath().empty())
      err_ << "orvane: this session is kept in " << printable(keeper_->journalPath(), 4096) << "\n";
  }

  // The journal ends where the run's output does; a save still rendering completes.
  void endKeeper() {
    if (!keeper_) return;
    keeper_->finish(app_ ? app_->audio().framesRendered() : -1);
    keeper_->status();
  }

  // A stop signal or a failed write ended the run. The render and the dumps are given up (the
  // files they would replace left as they were); a take running is finished and named, as it
  // holds what was played up to the signal.
  int stopped() {
    endKeeper();
    wav_.discard();
    if (gStopSignal == 0) return 1;
    const int sig = gStopSignal;
    app_->finishRecording();
    app_->recorder().status();  // where each take went, into stopReports_
    std::vector<std::string> givenUp;
    if (!o_.render.empty()) givenUp.push_back("--render " + printable(o_.render, 4096));
    if (!o_.dump.empty()) givenUp.push_back("--dump " + printable(o_.dump, 4096));
    std::string text;
    for (const std::string& g : givenUp) text += (text.empty() ? "" : ", ") + g;
    err_ << "orvane: stopped by signal " << sig << " (" << strsignal(sig) << ") at " << app_->now()
         << " ms; ";
    const bool kept = !stopReports_.empty();
    if (givenUp.empty() && !kept)
      err_ << "no output written\n";
    else if (givenUp.empty())
      err_ << "the recording is kept\n";
    else
      err_ << "given up, left as they were: " << text << (kept ? "; the recording is kept" : "")
           << "\n";
    for (const std::string& m : stopReports_) err_ << "orvane: " << printableMessage(m) << "\n";
    return 128 + sig;
  }

  // Runs virtual time to `ms` in pieces, moving the captured output to the file after each.
  bool advance(double ms) {
    testing::SimApp& a = *app_;
    while (a.now() < ms && !a.sim().exited()) {
      if (gStopSignal != 0) return false;
      a.runUntil(std::min(ms, a.now() + kDrainMs));
      if (!drain()) return false;
    }
    if (a.now() >= ms && !a.sim().exited()) a.runUntil(ms);  // timers due exactly at ms
    return drain();
  }

  // Moves the output that no later rendering changes to the file; at the end, all of it (the
  // limiter's last look-ahead as if the voices then fell silent).
  bool drain(bool end = false) {
    if (o_.render.empty()) return true;
    audio::OfflineAudio& audio = app_->audio();
    const std::vector<float>& out = audio.captured();
    const std::size_t frames = end ? out.size() / 2 : static_cast<std::size_t>(audio.finalFrames());
    std::string error;
    if (frames > 0 && !wav_.write(out.data(), frames, &error)) {
      err_ << "orvane: " << printable(error, 4096) << "\n";
      return false;
    }
    if (end)
      audio.clearCapture();
    else
      audio.dropCaptured(static_cast<std::int64_t>(frames));
    return true;
  }

  bool apply(const ScriptEvent& ev) {
    sim::SimPlatform& s = app_->sim();
    try {
      switch (ev.verb) {
        case Verb::Touch:
          s.touch(ev.name);
          break;
        case Verb::Click:
          s.click(ev.name);
          break;
        case Verb::Press:
          s.press(ev.name);
          break;
        case Verb::Move:
          s.move(ev.x, ev.y);
          break;
        case Verb::Release:
          s.release();
          break;
        case Verb::Over:
          s.over(ev.name);
          break;
        case Verb::Out:
          s.out(ev.name);
          break;
        case Verb::Key:
          s.key(ev.keyCode, ev.charCode);
          break;
        case Verb::KeyDown:
          s.keyDown(ev.keyCode, 0);
          break;
        case Verb::KeyUp:
          s.keyUp(ev.keyCode, ev.charCode);
          break;
        case Verb::Type:
          s.type(ev.text);
          break;
        case Verb::Select:
          s.select(ev.name);
          break;
        case Verb::Tap:
          s.tap(ev.name);
          break;
        case Verb::FingerDown:
          s.fingerDownAt(ev.finger, ev.x, ev.y);
          break;
        case Verb::FingerMove:
          s.fingerMove(ev.finger, ev.x, ev.y);
          break;
        case Verb::FingerUp:
          s.fingerUp(ev.finger);
          break;
        case Verb::Deactivate:
          s.deactivate();
          break;
        case Verb::Ad:
          if (ev.ad == AdAction::Ready) s.adReady(true);
          if (ev.ad == AdAction::Dismiss) s.adDismiss();
          if (ev.ad == AdAction::Fail) s.adFail();
          break;
        case Verb::Dump: {
          std::string error;
          if (!writeStateJson(*app_, ev.name, &error)) {
            err_ << "orvane: " << scriptName() << ":" << ev.line << ": " << printable(error, 4096)
                 << "\n";
            wav_.discard();
            return false;
          }
          break;
        }
      }
    } catch (const std::exception& e) {
      err_ << "orvane: " << scriptName() << ":" << ev.line << ": " << printable(e.what(), 4096)
           << "\n";
      wav_.discard();
      return false;
    }
    return true;
  }

  // The outputs put in place, the render first: a failure leaves neither half done.
  bool finish() {
    // A take still running ends with the run, on its last rendered frame.
    app_->finishRecording();
    app_->recorder().status();
    endKeeper();
    std::string error;
    if (!o_.render.empty() && (!drain(true) || !wav_.close(&error))) {
      if (!error.empty()) err_ << "orvane: " << printable(error, 4096) << "\n";
      return false;
    }
    if (!o_.dump.empty() && !writeStateJson(*app_, o_.dump, &error)) {
      err_ << "orvane: " << printable(error, 4096) << "\n";
      return false;
    }
    return true;
  }

  const Options& o_;
  std::ostream& err_;
  audio::SoundBank bank_;
  LoopManifest manifest_;
  std::vector<PackEntry> packs_;
  std::unique_ptr<journal::SessionKeeper> keeper_;
  std::unique_ptr<testing::SimApp> app_;
  audio::WavWriter wav_;
  std::vector<std::string> stopReports_;  // what the recorder said once a signal came
};

}  // namespace

int runHeadless(const Options& options, std::ostream& err) {
  return Run(options, err).exec();
}

int runHeadless(const Options& options) {
  return runHeadless(options, std::cerr);
}

}  // namespace orv::cli
