// The writer's side of REC MIX's transport: the blocks a take's tap cut, handed in order to
// the recorder (the sink) on the writer's thread.
//
// TapSource is where a recorder's blocks come from: a MixTap's ring on this side of the
// engine (TapWriter), or, in the page, the blocks its audio worklet's engine sent
// (platform/web/web_recording.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/mix_tap.h"

namespace orv::audio {

class TapSource {
 public:
  using Sink = std::function<void(const TapBlock&)>;
  virtual ~TapSource() = default;

  // Once, before the engine renders: every block goes to `sink`, on the writer's thread,
  // after `first` has run there (the recorder's look at what a killed run left).
  virtual void connect(Sink sink, std::function<void()> first) = 0;
  // Stops handing blocks over (a writer thread is joined). Before the sink goes.
  virtual void disconnect() = 0;
  // Frames of the current take cut so far, kept or lost; any thread.
  virtual std::int64_t takenFrames() const = 0;
  // Frames lost to a full ring since the source was made; any thread.
  virtual std::uint64_t lostFrames() const = 0;
  // Hands over every block there is now, where no thread of the source's own does (offline,
  // on the thread that renders, after each render).
  virtual void pump() = 0;
  // Once the audio side no longer renders: ends a take still running on the frames cut so far
  // and returns once every block left has gone to the sink.
  virtual void drain() = 0;
};

// A MixTap's ring read by a writer thread of its own, or, offline, by pump().
class TapWriter final : public TapSource {
 public:
  enum class Thread { Own, Pumped };

  TapWriter(MixTap& tap, Thread thread) : tap_(tap), own_(thread == Thread::Own) {}
  ~TapWriter() override { disconnect(); }
  TapWriter(const TapWriter&) = delete;
  TapWriter& operator=(const TapWriter&) = delete;

  // Event thread; starts the writer thread (Own) or runs `first` here (Pumped).
  void connect(Sink sink, std::function<void()> first) override;
  // Event thread.
  void disconnect() override;
  std::int64_t takenFrames() const override { return tap_.takenFrames(); }
  std::uint64_t lostFrames() const override { return tap_.lostFrames(); }
  // Pumped only: the thread that renders, between renders.
  void pump() override;
  // The thread that rendered, once it no longer does.
  void drain() override;

 private:
  void loop(const std::function<void()>& first);

  MixTap& tap_;
  const bool own_;
  Sink sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace orv::audio
