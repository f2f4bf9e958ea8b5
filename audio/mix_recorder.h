// Records the master output to FLAC files (48 kHz, stereo, 24-bit, through libFLAC): the
// event side starts and stops takes in the current handler's audio batch, so a take holds
// exactly the frames from the first tap's batch to the second's; the audio thread hands
// them over through the MixTap; a writer encodes them, on a thread of its own or, offline,
// whenever the renderer calls pump().
//
// A take's file is made afresh under a random temporary name beside its final one (see
// OutputFile) and takes its name, "orvane-YYYYMMDD-HHMMSS.flac" or the first free "-2",
// "-3"..., only once complete, never replacing a file. A write that fails part way (a full
// disk, a file size limit) ends the take there and keeps what it holds up to its last whole
// FLAC frame, a valid file; a folder removed while a take runs is made again and the take
// written into it; a folder that takes no new name (made read-only) keeps the take under
// its temporary name. Each of these is said with what was kept, where and why. At start,
// the takes a killed run left behind are recovered into "NAME-recovered.flac".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_command_queue.h"
#include "audio/mix_tap.h"
#include "platform/recording.h"

namespace orv::audio {

// Where recordings go by default: $XDG_MUSIC_DIR/Orvane, else the music folder named in
// ~/.config/user-dirs.dirs, else ~/Music/Orvane. Empty when there is no home folder.
std::string defaultRecordingsDir();

// The file name of a take started at `unixSeconds`, in local time:
// orvane-YYYYMMDD-HHMMSS.flac.
std::string recordingFileName(std::int64_t unixSeconds);

class MixRecorder final : public MixRecording {
 public:
  struct Options {
    std::string dir;  // created when needed
    // Encode on a writer thread of our own; false: only when pump() is called (offline).
    bool writerThread = true;
    // Seconds since the epoch, for file names (tests give a clock of their own).
    std::function<std::int64_t()> clock;
    // Told of every finished take's path and of every failure, on the event thread (from
    // status()); `always` for what must be said whatever the verbosity (a failure, frames
    // lost, a take recovered): the runners print those always, the rest with --verbose.
    std::function<void(const std::string& message, bool always)> report;
    // Told of every finished take's file, on the event thread (from status()): the page
    // hands it on to the user.
    std::function<void(const std::string& path)> saved;
    // What the screen says of where a take went; its path when not given.
    std::function<std::string(const std::string& path)> place;
  };

  // The engine must have `tap` set as its tap (AudioEngine::setTap) before it renders.
  MixRecorder(MixTap& tap, AudioCommandQueue& queue, Options options);
  // Finishes a running take as finish() does.
  ~MixRecorder() override;
  MixRecorder(const MixRecorder&) = delete;
  MixRecorder& operator=(const MixRecorder&) = delete;

  // Event thread. Opens the take's file (creating the folder) before queueing its start, so
  // a folder that can't be written is refused at once, with the system's reason. The open
  // never blocks: it makes a new file and never opens what is there.
  bool start() override;
  // Event thread.
  void stop() override;
  // Event thread: also takes in what the writer finished since the last call and tells the
  // report callback of it.
  Status status() override;
  const std::string& lastFile() const override { return eventFile_; }
  const std::string& error() const override { return eventError_; }
  const std::string& lastPlace() const override { return eventPlace_; }

  // Writer: encodes every block the tap holds. Called by the writer thread, or by the thread
  // that renders offline after each render. Never called on the audio thread.
  void pump();
  // Ends a running take where the output is now and waits until its file is complete. Only
  // once the audio thread no longer renders (the device closed, or offline).
  void finish();
  // Takes that ended in a fault (a write error, a folder gone or read-only), whatever of
  // them was kept.
  std::uint64_t failedTakes();

 private:
  struct Take;
  void recoverStaleTakes();
  void writerLoop();
  void writeBlock(const TapBlock& b);
  // `tapDone`: the take's last block has come (or the tap is closed).
  void endTake(bool ok, const std::string& why, bool tapDone);
  void post(const std::string& message, bool error);
  void setError(const std::string& error);

  MixTap& tap_;
  AudioCommandQueue& queue_;
  Options options_;
  std::uint32_t serial_ = 0;
  bool running_ = false;  // event side: a take started and not stopped

  // Shared by the event thread and the writer.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<Take> take_;  // the take being written
  std::deque<std::pair<std::string, bool>> messages_;
  std::string lastFile_, error_;
  std::uint64_t news_ = 0;
  std::uint64_t failed_ = 0;    // takes that ended in a fault, kept in part or lost
  bool stopTap_ = false;        // a failed take's blocks are still being cut: stop the tap
  std::uint32_t draining_ = 0;  // that take, until its last block comes

  // The event thread's copies, taken by status().
  std::deque<std::pair<std::string, bool>> reports_;
  std::string eventFile_, eventError_, eventPlace_;
  std::uint64_t eventNews_ = 0;
  double lastSeconds_ = 0.0;
  bool writing_ = false;  // a take's file is open
  bool quit_ = false;
  std::thread writer_;
};

}  // namespace orv::audio
