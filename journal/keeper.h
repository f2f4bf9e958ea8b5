// The session keeper of a running app: at start it tidies the state folder and reads the
// session before this one (what `restore` brings back); while the app runs it journals this
// session (SessionJournal) and renders SAVE LAST files from the journal on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_command_queue.h"
#include "audio/sound_bank.h"
#include "journal/journal.h"
#include "journal/replay.h"
#include "platform/session.h"

namespace orv::journal {

// How much SAVE LAST keeps: the last two minutes.
inline constexpr double kKeepLastSeconds = 120.0;

class SessionKeeper final : public SessionHistory {
 public:
  struct Options {
    std::string stateDir;       // empty: nothing kept (no home folder)
    std::string recordingsDir;  // where SAVE LAST puts its files
    std::string packDir;
    std::string runner;  // "window" or "headless"
    // Wall-clock time, ms since the epoch: the session's start and the files' names.
    std::function<std::int64_t()> clockMs;
    // Told of every problem (a damaged journal skipped, the journal stopped, a save that
    // failed) and, as notes, of every file saved; on the event thread (from status()), or at
    // start.
    std::function<void(const std::string& message, bool error)> report;
    int flushMs = 500;
    // The folder of the pack playing now, asked for when the app swaps packs (absolute, so
    // that an export finds it from anywhere).
    std::function<std::string()> packFolder;
    // Whether the bank outlives the keeper. False: it may be freed once a pack swap has gone
    // past it, so the keeper reads it only in start(), and SAVE 2:00 reads the pack anew.
    bool bankKept = true;
    // Where the pack's samples are read from when the bank holds none (a page's bank holds
    // names alone: the page's audio has the samples): for the fingerprint at start and for
    // SAVE LAST. Unset: the bank's own samples, or (bankKept false) the pack's folder.
    std::function<bool(audio::SoundBank& bank, std::string* error)> readPack;
    // False (a page built without threads): the journal is written on the event thread, in
    // status() and pump(), and SAVE LAST renders there too, once the journal holds its end.
    bool threads = true;
    // Every run of bytes the journal wrote to its file (where the file is only a copy in
    // memory: the page keeps them in its storage).
    std::function<void(const std::uint8_t* bytes, std::size_t size)> wrote;
    // A SAVE LAST file is finished (event thread), e.g. to hand it to the page.
    std::function<void(const std::string& path)> saved;
  };

  // The bank must outlive the keeper, or at least start() (Options::bankKept).
  SessionKeeper(const audio::SoundBank& bank, Options options);
  ~SessionKeeper() override;
  SessionKeeper(const SessionKeeper&) = delete;
  SessionKeeper& operator=(const SessionKeeper&) = delete;

  // Before the app starts: reads the last session there that ended with something playing
  // (among the newest five), opens this session's journal and prunes the folder. Problems are
  // reported; the app plays on without a journal.
  void start();
  // What the command queue hands every publish to (setPublishObserver).
  void onPublish(std::int64_t frame, const audio::Command* commands, std::size_t count);
  // At the end: the last frame the run rendered (a headless run goes on past its last
  // handler), then the journal closed, a save still rendering finished.
  void finish(std::int64_t lastFrame = -1);

  const std::string& journalPath() const { return path_; }
  // Without threads: writes what the journal has due (status() does it too, every frame; a
  // hidden page has no frames). Event thread.
  void pump();
  // How long the last SAVE LAST took to render (s), 0 before one.
  double lastSaveSeconds() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return saveSeconds_;
  }
  // The app's state as last noted.
  const SessionState& noted() const { return journal_.noted(); }
  bool stateKept() const { return journal_.stateKept(); }

  // SessionHistory.
  void note(const SessionState& state) override { journal_.onState(state); }
  const SessionState* earlier() const override { return hasEarlier_ ? &earlier_ : nullptr; }
  bool keepLast() override;
  Status status() override;
  const std::string& lastFile() const override { return eventFile_; }
  const std::string& error() const override { return eventError_; }

 private:
  void post(const std::string& message, bool error);
  void saveLast(std::int64_t upTo, const std::string& path);
  // A save's parts: the session read and the render begun; the file put in place (or the
  // failure told) and handed on.
  bool beginSave(std::int64_t upTo, const std::string& path, std::string* error);
  void endSave(bool ok, const std::string& error);

  // A save being rendered: on the saving thread, or without threads a slice at a time.
  struct Save {
    Session session;
    audio::SoundBank bank;  // the pack read for it, unless the keeper's own bank plays
    Stretch stretch;
    MixExport render;
    std::string path;
  };
  std::unique_ptr<Save> save_;

  const audio::SoundBank& bank_;
  Options options_;
  SessionJournal journal_;
  std::string path_;
  SessionState earlier_;
  bool hasEarlier_ = false;

  // Shared with the journal's writer and the saving thread.
  mutable std::mutex mutex_;
  double saveSeconds_ = 0;
  std::vector<std::pair<std::string, bool>> messages_;
  std::string file_, error_;
  std::uint64_t news_ = 0;
  bool saving_ = false;

  // The event thread's copies.
  std::string eventFile_, eventError_;
  std::uint64_t eventNews_ = 0;
  std::string keepPath_;
  bool keepPending_ = false;  // a save asked for by the handler now running
  // Without threads: the save waiting for the journal to reach its end, and since when.
  bool keepArmed_ = false;
  std::int64_t keepUpTo_ = 0;
  std::chrono::steady_clock::time_point keepAsked_{};
  std::atomic<bool> closing_{false};
  std::thread saver_;
};

}  // namespace orv::journal
