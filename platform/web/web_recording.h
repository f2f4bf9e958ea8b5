// REC MIX on a page. The worklet's engine cuts the take from its output with the same tap as
// the desktop's (audio/mix_tap.h); its blocks leave the worklet's memory once, in a buffer
// moved (not copied) through the node's port (web/worklet.js), are written once into this
// module's memory and handed from there to the app's recorder, on the page's thread
// (TakeRelay). A finished take's file goes from the app's file system to the page, which
// hands it to the user (web/page.js: the share sheet, or the downloads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/tap_writer.h"

namespace orv::web {

// The blocks of the worklet's takes as they arrive; one at a time in a page.
class TakeRelay final : public audio::TapSource {
 public:
  TakeRelay();
  ~TakeRelay() override;
  TakeRelay(const TakeRelay&) = delete;
  TakeRelay& operator=(const TakeRelay&) = delete;

  // The page has no writer thread: `first` runs here, and the blocks go to `sink` as they
  // arrive.
  void connect(Sink sink, std::function<void()> first) override;
  void disconnect() override { sink_ = nullptr; }
  std::int64_t takenFrames() const override { return taken_; }
  std::uint64_t lostFrames() const override { return lost_; }
  void pump() override {}
  // A take whose last block never came (the app ends first) ends on what has come.
  void drain() override;

  // The page's glue: where it writes `count` blocks that came from the worklet, then hands
  // them on (arrived). At most kMaxBlocks a message.
  static constexpr int kMaxBlocks = 64;
  audio::TapBlock* inbox(int count);
  void arrived(int count);

 private:
  void hand(const audio::TapBlock& b);

  Sink sink_;
  std::vector<audio::TapBlock> inbox_;
  std::uint32_t take_ = 0;  // the take whose blocks come
  bool open_ = false;       // its last block is still to come
  std::int64_t taken_ = 0;
  std::uint64_t lost_ = 0;
};

// Hands the take in the app's file system at `path` to the page, which offers it to the user,
// and removes it from the file system.
void offerRecording(const std::string& path);

// The folder of the app's file system where takes are written.
inline constexpr const char* kRecordingsDir = "/recordings";

}  // namespace orv::web
