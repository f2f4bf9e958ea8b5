#include "journal/keeper.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "journal/replay.h"
#include "journal/store.h"

namespace orv::journal {

namespace {

namespace fs = std::filesystem;

// How many of the newest sessions are looked through for one to restore.
constexpr std::size_t kRestoreLookBack = 5;

// How long a save waits for the limiter's look-ahead past its last frame to be journalled.
constexpr auto kLookaheadWait = std::chrono::seconds(1);

// Without threads a save renders in slices: about this much of the event thread each time
// (each frame), in pieces of this many frames.
constexpr auto kSaveSliceTime = std::chrono::milliseconds(6);
constexpr std::int64_t kSaveSliceFrames = 4096;

std::string saveName(std::int64_t unixMs, int k) {
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char name[64];
  std::strftime(name, sizeof name, "orvane-last-%Y%m%d-%H%M%S", &local);
  return std::string(name) + (k == 1 ? "" : "-" + std::to_string(k)) + ".flac";
}

}  // namespace

SessionKeeper::SessionKeeper(const audio::SoundBank& bank, Options options)
    : bank_(bank), options_(std::move(options)) {
  if (!options_.clockMs) {
    options_.clockMs = [] {
      return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    };
  }
}

SessionKeeper::~SessionKeeper() {
  finish();
}

void SessionKeeper::post(const std::string& message, bool error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  messages_.emplace_back(message, error);
  if (error) error_ = message;
  ++news_;
}

void SessionKeeper::start() {
  const std::string& dir = options_.stateDir;
  if (dir.empty()) {
    post(
        "no folder for the session journal (no home folder; give --state-dir DIR): this "
        "session is not kept",
        true);
    return;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    post(
        "cannot make the state folder " + dir + " (" + ec.message() + "): this session is not kept",
        true);
    return;
  }
  // The last session that ended with something playing (a start that played nothing does
  // not hide the one before it), among the newest few; what does not read is named.
  std::string why;
  const std::vector<std::string> paths = sessionPaths(dir);
  for (std::size_t i = 0; i < paths.size() && i < kRestoreLookBack && !hasEarlier_; ++i) {
    Session s;
    SessionState state;
    if (!readSession(paths[i], &s, &why) || !lastState(s, &state, &why)) {
      post(why + " (skipped)", true);
      continue;
    }
    if (!state.playing()) continue;
    earlier_ = std::move(state);
    hasEarlier_ = true;
  }

  const std::int64_t now = options_.clockMs();
  path_ = newSessionPath(dir, now);
  SessionJournal::Options jo;
  jo.path = path_;
  jo.header.startUnixMs = now;
  jo.header.packDir = options_.packDir;
  for (int id = 0; id < bank_.size(); ++id) jo.header.sounds.push_back(bank_.sound(id).name);
  jo.header.runner = options_.runner;
  if (options_.readPack) {
    audio::SoundBank read;
    if (!options_.readPack(read, &why)) {
      post(why + ": this session is not kept", true);
      path_.clear();
      return;
    }
    jo.header.packFingerprint = packFingerprint(read);
  } else if (options_.bankKept && options_.threads) {
    jo.fingerprint = [this] { return packFingerprint(bank_); };  // on the writer
  } else {
    jo.header.packFingerprint = packFingerprint(bank_);  // while the bank is surely there
  }
  jo.flushMs = options_.flushMs;
  jo.writerThread = options_.threads;
  jo.wrote = options_.wrote;
  jo.failed = [this](const std::string& failure) { post(failure, true); };
  if (!journal_.open(std::move(jo), &why)) {
    post(why + ": this session is not kept", true);
    path_.clear();
    return;
  }
  std::vector<std::string> removed;
  prune(dir, path_, &removed);
}

bool SessionKeeper::keepLast() {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto refuse = [&](const std::string& why) {
    error_ = why;
    eventError_ = why;
    ++news_;
    return false;
  };
  if (saving_) return refuse("the last two minutes saved before are still being written");
  if (!journal_.isOpen() || !journal_.failure().empty())
    return refuse("this session is not being kept");
  if (options_.recordingsDir.empty())
    return refuse("no folder for recordings (no home folder; give --recordings DIR)");
  std::error_code ec;
  fs::create_directories(options_.recordingsDir, ec);
  if (ec)
    return refuse("cannot make the recordings folder " + options_.recordingsDir + ": " +
                  ec.message());
  std::string path;
  for (int k = 1; k < 1000 && path.empty(); ++k) {
    const fs::path p = fs::path(options_.recordingsDir) / saveName(options_.clockMs(), k);
    if (!fs::exists(p, ec)) path = p.string();
  }
  if (path.empty()) return refuse("too many saved files in " + options_.recordingsDir);
  if (saver_.joinable()) saver_.join();
  if (!options_.threads) keepArmed_ = false;
  saving_ = true;
  keepPath_ = path;
  keepPending_ = true;  // the save ends on the frame this handler's batch goes out on
  return true;
}

void SessionKeeper::onPublish(std::int64_t frame, const audio::Command* commands,
                              std::size_t count) {
  for (std::size_t i = 1; i < count; ++i)
    if (commands[i].kind == audio::CommandKind::kSwapBank) {
      std::error_code ec;
      const std::string folder = options_.packFolder ? options_.packFolder() : std::string();
      journal_.onPack(fs::absolute(folder, ec).lexically_normal().string());
    }
  journal_.onPublish(frame, commands, count);
  if (!keepPending_) return;
  keepPending_ = false;
  if (!options_.threads) {
    // Rendered from status() once the journal holds the limiter's look-ahead past it.
    keepArmed_ = true;
    keepUpTo_ = frame;
    keepAsked_ = std::chrono::steady_clock::now();
    return;
  }
  saver_ = std::thread([this, frame, path = keepPath_] { saveLast(frame, path); });
}

void SessionKeeper::pump() {
  if (options_.threads) return;  // the writer and the saving thread do it all
  journal_.pump();
  if (save_) {
    // A piece of the render each time, so the thread it shares goes on with the app.
    const auto until = std::chrono::steady_clock::now() + kSaveSliceTime;
    std::string error;
    bool ok = true;
    while (ok && !save_->render.done() && std::chrono::steady_clock::now() < until)
      ok = save_->render.step(kSaveSliceFrames, &error);
    if (ok && !save_->render.done()) return;
    endSave(ok, error);
    return;
  }
  if (!keepArmed_) return;
  if (journal_.frame() < keepUpTo_ + audio::AudioEngine::kOutputDelay &&
      std::chrono::steady_clock::now() - keepAsked_ < kLookaheadWait)
    return;
  keepArmed_ = false;
  std::string error;
  if (!beginSave(keepUpTo_, keepPath_, &error)) endSave(false, error);
}

bool SessionKeeper::beginSave(std::int64_t upTo, const std::string& path, std::string* error) {
  journal_.flush();
  save_ = std::make_unique<Save>();
  save_->path = path;
  Stretch& stretch = save_->stretch;
  stretch.toSeconds = static_cast<double>(upTo) / kSampleRate;
  stretch.fromSeconds = std::max(0.0, stretch.toSeconds - kKeepLastSeconds);
  const bool own = options_.bankKept && !options_.readPack;
  return readSession(path_, &save_->session, error) &&
         (own ||
          (options_.readPack ? options_.readPack(save_->bank, error)
                             : save_->bank.loadPack(save_->session.header.packDir, error))) &&
         save_->render.begin(save_->session, own ? bank_ : save_->bank, stretch, path, error);
}

void SessionKeeper::endSave(bool ok, const std::string& why) {
  std::string error = why;
  ExportResult result;
  ok = ok && save_->render.finish(&result, &error);
  const Stretch stretch = save_->stretch;
  const std::string path = save_->path;
  save_.reset();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    saving_ = false;
    if (ok) {
      file_ = path;
      saveSeconds_ = result.seconds;
      messages_.emplace_back(
          "saved the last " +
              std::to_string(std::llround(stretch.toSeconds - stretch.fromSeconds)) + " s in " +
              path,
          false);
    } else {
      error_ = "saving the last two minutes failed: " + error;
      messages_.emplace_back(error_, true);
    }
    ++news_;
  }
  // Without threads, on the event thread: the file is handed on.
  if (ok && !options_.threads && options_.saved) options_.saved(path);
}

void SessionKeeper::saveLast(std::int64_t upTo, const std::string& path) {
  // What the output heard up to upTo depends on the limiter's look-ahead past it.
  const auto deadline = std::chrono::steady_clock::now() + kLookaheadWait;
  while (journal_.frame() < upTo + audio::AudioEngine::kOutputDelay && !closing_.load() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string error;
  const bool ok = beginSave(upTo, path, &error) && save_->render.step(0, &error);
  endSave(ok, error);
}

SessionHistory::Status SessionKeeper::status() {
  if (!options_.threads) pump();
  std::vector<std::pair<std::string, bool>> messages;
  Status s;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    messages.swap(messages_);
    s.saving = saving_;
    s.news = news_;
    if (news_ != eventNews_) {
      eventNews_ = news_;
      eventFile_ = file_;
      eventError_ = error_;
    }
  }
  if (options_.report)
    for (const auto& [message, error] : messages) options_.report(message, error);
  return s;
}

void SessionKeeper::finish(std::int64_t lastFrame) {
  if (lastFrame >= 0) journal_.reach(lastFrame);
  closing_ = true;
  if (saver_.joinable()) saver_.join();
  if (keepArmed_ || save_) {
    // The app ends before the save is made: what there is, at once, as the threaded save does.
    std::string error;
    bool ok = true;
    if (keepArmed_) {
      keepArmed_ = false;
      ok = beginSave(keepUpTo_, keepPath_, &error);
    }
    ok = ok && save_->render.step(0, &error);
    endSave(ok, error);
  }
  journal_.close();
}

}  // namespace orv::journal
