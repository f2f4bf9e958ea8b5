// The journal of the session being played: the event thread appends what happens (each audio
// batch with its frame, the app state that changed) to a buffer in memory; a writer thread
// moves it to the session's file as one checksummed chunk at least every half second.
//
// Threads: onPublish(), onState() and frame() run on the event thread and never touch the
// disk (a short lock around the buffer, shared with the writer only); the writer does every
// write. The audio thread never sees any of it. Where there are no threads (a page built
// without them), the event thread is the writer: pump() writes what is due, into a file in
// memory, and `wrote` hands the bytes on to where they are kept.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_engine.h"
#include "journal/format.h"

namespace orv::journal {

class SessionJournal {
 public:
  struct Options {
    std::string path;  // the session's file, made new
    Header header;
    // Computed on the writer before the header goes out (the pack's fingerprint: reading
    // every sample takes a moment the event thread should not wait).
    std::function<std::uint64_t()> fingerprint;
    int flushMs = 500;
    // A session stops being journalled past this size (the rest of it is not kept).
    std::uint64_t maxFileBytes = 64ull << 20;
    // The buffer the writer has not taken yet; past it (a writer stuck on a dead disk) the
    // journal stops.
    std::size_t maxPendingBytes = 8u << 20;
    // Told once, from the writer, when the journal stops on a failure.
    std::function<void(const std::string& why)> failed;
    // False: no writer thread; the event thread writes in pump(), flush() and close().
    bool writerThread = true;
    // Every run of bytes once it is in the file, in the file's order (on the writer).
    std::function<void(const std::uint8_t* bytes, std::size_t size)> wrote;
  };

  SessionJournal() = default;
  ~SessionJournal();
  SessionJournal(const SessionJournal&) = delete;
  SessionJournal& operator=(const SessionJournal&) = delete;

  // Creates the file and starts the writer. False with "PATH: cannot create (reason)".
  bool open(Options options, std::string* error);
  bool isOpen() const { return writer_.joinable() || inline_; }

  // Event thread: a batch as the command queue publishes it (no commands: a handler that
  // issued none; the frame still counts as reached).
  void onPublish(std::int64_t frame, const audio::Command* commands, std::size_t count);
  // Event thread: the pack a swap in the batch about to be published brings in.
  void onPack(const std::string& folder);
  // Event thread: the app's state. What changed goes in at most every half second of the
  // session, and at close().
  void onState(const SessionState& state);
  // Event thread: the session reached `frame` (a run's end renders past its last handler).
  void reach(std::int64_t frame);
  // The last frame reached. Event thread.
  std::int64_t frame() const { return reached_.load(std::memory_order_relaxed); }

  // Without a writer thread, on the event thread: writes what is due (every flushMs of wall
  // time, and what has been sealed). With one, nothing.
  void pump();
  // Any thread but the writer: waits until everything appended so far is in the file.
  void flush();
  // The app's state as last told (event thread).
  const SessionState& noted() const { return noted_; }
  // Whether that state is in the file (event thread).
  bool stateKept() const;
  // Event thread: the last state and everything appended into the file, the end record, the
  // writer stopped.
  void close();

  // Why the journal stopped, empty while it runs. Any thread.
  std::string failure() const;

 private:
  void writerLoop();
  // The writer's parts: the preamble and header; everything appended so far (under `lock`,
  // let go while writing); the end record.
  void writeStart();
  void writePending(std::unique_lock<std::mutex>& lock);
  void writeEnd();
  bool writeAll(const std::uint8_t* bytes, std::size_t size);
  bool writeChunk(const std::vector<std::uint8_t>& entries, std::int64_t frame);
  // Event thread, under the lock: appends an entry, closing the chunk a second after the last.
  void appendLocked(std::int64_t frame);
  // Event thread: what changed of the state since it was last written, when due (or `now`).
  void writeState(bool now);
  void stop(const std::string& why);

  struct SlotMemo {
    std::uint32_t voice = 0;
    float left = 0, right = 0;
    std::int64_t changed = 0;  // frame of the last command journalled for the voice
  };

  Options options_;
  // A file of its own, made new and grown in place: nothing it replaces, nothing to rename.
  std::string path_;
  int fd_ = -1;

  // Event thread only.
  std::array<SlotMemo, audio::AudioEngine::kSlots> slots_{};
  SessionState noted_;  // the app's state as last told
  SessionState last_;   // ... as last written
  bool stateNoted_ = false, stateDirty_ = false, stateWritten_ = false;
  std::int64_t stateFrame_ = 0;
  std::uint64_t stateAppend_ = 0;  // the append that carried the last state written
  std::int64_t lastBatchFrame_ = 0;
  Writer entry_;

  // Shared with the writer.
  mutable std::mutex mutex_;
  std::condition_variable wake_, flushed_;
  std::vector<std::uint8_t> pending_;
  // Chunks closed by the event thread, a second of the session each, with their frames: a
  // damaged record costs at most its second, however fast the session is played (headless).
  std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>> sealed_;
  std::int64_t sealedFrame_ = 0;
  std::size_t pendingBytes_ = 0;
  std::atomic<std::int64_t> reached_{0};      // written by the event thread only
  std::uint64_t appended_ = 0, written_ = 0;  // appends made, and taken by the writer
  bool quit_ = false, flushNow_ = false;
  std::string failure_;
  bool told_ = false;
  std::atomic<bool> stopped_{false};

  // Writer only.
  bool inline_ = false;  // no writer thread: the event thread writes
  std::chrono::steady_clock::time_point lastPass_{};
  int chunks_ = 0;
  std::uint64_t fileBytes_ = 0;
  std::int64_t writtenFrame_ = -1;
  std::thread writer_;
};

}  // namespace orv::journal
