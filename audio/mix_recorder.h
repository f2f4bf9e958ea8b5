// REC MIX's recorder: the master output recorded to FLAC files, one a take. The event side
// starts and stops takes in the current handler's audio batch, so a take holds exactly the
// frames from the first tap's batch to the second's. It is made of three parts:
//  - the transport: the engine's MixTap cuts the take's frames into blocks and hands them
//    through a wait-free ring to a writer thread (audio/mix_tap.h, audio/tap_writer.h; in
//    the page, the worklet's blocks relayed by platform/web/web_recording.h);
//  - the take's file (audio/take_file.h): libFLAC through OutputFile, a new file named only
//    once complete, what a fault left kept and said, killed runs' takes recovered;
//  - the folder and the names, handed in (outbound/recordings.h).
// This class ties them together for the core (MixRecording): which take is being written,
// the file it went to, and what is said of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "audio/audio_command_queue.h"
#include "audio/tap_writer.h"
#include "platform/recording.h"

namespace orv::audio {

class MixRecorder final : public MixRecording {
 public:
  struct Options {
    std::string dir;  // created when needed
    // The file name of a take that starts now; a name that is taken gets the first free
    // "-2", "-3"... Required.
    std::function<std::string()> fileName;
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

  // `source` brings the blocks (its tap set as the engine's, AudioEngine::setTap, before the
  // engine renders) and outlives the recorder. At start the takes a killed run left in the
  // folder are recovered, on the writer's thread.
  MixRecorder(TapSource& source, AudioCommandQueue& queue, Options options);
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

  // Offline: encodes every block there is (the source's pump()), on the thread that renders.
  void pump() { source_.pump(); }
  // Ends a running take where the output is now and waits until its file is complete. Only
  // once the audio thread no longer renders (the device closed, or offline).
  void finish();
  // Takes that ended in a fault (a write error, a folder gone or read-only), whatever of
  // them was kept.
  std::uint64_t failedTakes();

 private:
  struct Take;
  void recover();
  // Writer side: one block of a take.
  void writeBlock(const TapBlock& b);
  // `tapDone`: the take's last block has come (or the tap is closed).
  void endTake(bool tapDone);
  void post(const std::string& message, bool always);
  void setError(const std::string& error);

  TapSource& source_;
  AudioCommandQueue& queue_;
  Options options_;
  std::uint32_t serial_ = 0;
  bool running_ = false;  // event side: a take started and not stopped

  // Shared by the event thread and the writer.
  std::mutex mutex_;
  std::unique_ptr<Take> take_;  // the take being written
  std::deque<std::pair<std::string, bool>> messages_;
  std::string lastFile_, error_;
  std::uint64_t news_ = 0;
  std::uint64_t failed_ = 0;    // takes that ended in a fault, kept in part or lost
  bool stopTap_ = false;        // a failed take's blocks are still being cut: stop the tap
  std::uint32_t draining_ = 0;  // that take, until its last block comes
  double lastSeconds_ = 0.0;
  bool writing_ = false;  // a take's file is open

  // The event thread's copies, taken by status().
  std::deque<std::pair<std::string, bool>> reports_;
  std::string eventFile_, eventError_, eventPlace_;
  std::uint64_t eventNews_ = 0;
};

}  // namespace orv::audio
