// Recording the master output as heard, to a file the user keeps.
#pragma once

#include <cstdint>
#include <string>

#include "platform/unavailable.h"

namespace orv {

class MixRecording {
 public:
  struct Status {
    bool recording = false;        // a take is running
    double seconds = 0.0;          // of the running take, or of the last one
    std::uint64_t lostFrames = 0;  // frames lost because the writer fell behind, ever
    std::uint64_t news = 0;        // counts changes of lastFile() and error()
  };

  virtual ~MixRecording() = default;
  // Starts a take on the sample on which the current handler's audio commands take effect.
  // False, with the reason in error(), when no file can be made there (the app plays on
  // either way).
  virtual bool start() = 0;
  // Ends the running take on the sample of the current handler's commands; its file is
  // finished in the background and named in lastFile() once it is complete.
  virtual void stop() = 0;
  // Cheap enough for every frame: allocates nothing unless there is news.
  virtual Status status() = 0;
  // Where the last finished take went (or what of it was kept after a fault), and why the
  // last start or take failed, or what went wrong with the take just saved (frames lost to a
  // slow disk, a write that failed part way); empty when nothing did. As of the last
  // status().
  virtual const std::string& lastFile() const = 0;
  virtual const std::string& error() const = 0;
  // Where the last take went, as the screen says it: its path, or on a page its file's name
  // (the page hands the file to the share sheet or the downloads).
  virtual const std::string& lastPlace() const { return lastFile(); }
};

// Where the platform records nothing: every start is refused with a reason.
class NoMixRecording final : public Unavailable<MixRecording> {
 public:
  bool start() override { return refuse("recording the mix is not available here"); }
  void stop() override {}
};

}  // namespace orv
