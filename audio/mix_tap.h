// The master output's way out of the audio thread for recording (the audio side of REC MIX's
// transport; audio/tap_writer.h is the writer's side): the frames of a take, cut
// from the limiter's output on exactly the frames its start and stop commands name, leave in
// fixed-size blocks through a wait-free single-producer single-consumer ring. A block that
// finds the ring full is not waited for: its frames are counted as lost, and the next block
// that gets through says how many came before it, so the writer keeps the take's timeline.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "audio/spsc_ring.h"

namespace orv::audio {

// Plain data, so that it can also go byte for byte from one WebAssembly module to another
// (the page's worklet to the page, platform/web/web_recording.h): kTapBlockBytes bytes in the
// order written here.
struct TapBlock {
  static constexpr int kFrames = 256;
  std::int64_t first = 0;        // output frame of samples[0]
  std::uint64_t lostBefore = 0;  // frames of this take lost just before these (a full ring)
  std::uint32_t take = 0;        // which take the frames belong to
  std::uint32_t frames = 0;      // frames in `samples`
  std::uint32_t last = 0;        // 1: the take ends with this block
  float samples[2 * kFrames];    // interleaved stereo
};
inline constexpr std::size_t kTapBlockBytes = 2080;
static_assert(sizeof(TapBlock) == kTapBlockBytes && std::is_trivially_copyable_v<TapBlock>);

class MixTap {
 public:
  // Blocks the ring holds: 2048 x 256 frames, 10.9 s of audio at 48 kHz, 4 MB.
  static constexpr std::size_t kBlocks = 2048;

  MixTap() : ring_(kBlocks) {}
  MixTap(const MixTap&) = delete;
  MixTap& operator=(const MixTap&) = delete;

  // A take starts on output frame `from`: the frames from it on go to the ring. Ignored while
  // another take is still armed or its end is still waiting for room (the event side starts
  // a take only once the last one has ended). wait-free; called on the audio thread.
  void begin(std::uint32_t take, std::int64_t from) {
    if (armed_ || endPending_) return;
    from_ = from;
    to_ = kNever;
    armed_ = true;
    lost_ = 0;
    block_.take = take;
    block_.frames = 0;
    block_.last = 0;
    taken_.store(0, std::memory_order_relaxed);
  }

  // The take ends before output frame `at` (frames from `at` on are not part of it).
  // wait-free; called on the audio thread.
  void end(std::int64_t at) {
    if (!armed_) return;
    to_ = std::max(at, from_);
  }

  // Hands the tap `frames` output frames starting on output frame `first`, as they leave the
  // master bus. wait-free; called on the audio thread.
  void write(const float* out, std::int64_t first, int frames) {
    if (endPending_) pushEnd();
    if (!armed_) return;
    const std::int64_t lo = std::max(first, from_);
    const std::int64_t hi = std::min(first + frames, to_);
    for (std::int64_t f = lo; f < hi;) {
      const int room = TapBlock::kFrames - static_cast<int>(block_.frames);
      const int n = static_cast<int>(std::min<std::int64_t>(room, hi - f));
      const float* src = out + 2 * (f - first);
      if (block_.frames == 0) block_.first = f;
      float* dst = block_.samples + 2 * block_.frames;
      for (int i = 0; i < 2 * n; ++i) dst[i] = src[i];
      block_.frames += static_cast<std::uint32_t>(n);
      taken_.fetch_add(n, std::memory_order_relaxed);
      f += n;
      if (block_.frames == TapBlock::kFrames) pushFull();
    }
    if (first + frames >= to_) {
      armed_ = false;
      endPending_ = true;
      pushEnd();
    }
  }

  // Ends a running take on the frames written so far and sends its last block, or tries
  // again to send it. Only on the thread that renders, or once rendering has stopped.
  void close() {
    if (armed_) {
      armed_ = false;
      endPending_ = true;
    }
    if (endPending_) pushEnd();
  }

  // True while a take is armed on the audio thread (for the thread that renders, between
  // renders, or once it has stopped).
  bool armed() const { return armed_ || endPending_; }

  // Consumer (the writer): the blocks.
  SpscRing<TapBlock>& ring() { return ring_; }
  const SpscRing<TapBlock>& ring() const { return ring_; }
  // Frames of the current take that went into the ring or were lost; any thread.
  std::int64_t takenFrames() const { return taken_.load(std::memory_order_relaxed); }
  // Frames lost to a full ring since the tap was made; any thread.
  std::uint64_t lostFrames() const { return lostTotal_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  // Sends a full block; when the ring has no room its frames are counted as lost.
  void pushFull() {
    block_.last = 0;
    block_.lostBefore = lost_;
    if (ring_.pushAll(&block_, 1)) {
      lost_ = 0;
    } else {
      lost_ += block_.frames;
      lostTotal_.fetch_add(block_.frames, std::memory_order_relaxed);
    }
    block_.frames = 0;
  }

  // Sends the take's last block; keeps trying on later writes while the ring is full.
  void pushEnd() {
    block_.last = 1;
    block_.lostBefore = lost_;
    if (!ring_.pushAll(&block_, 1)) return;
    lost_ = 0;
    block_.frames = 0;
    endPending_ = false;
  }

  SpscRing<TapBlock> ring_;
  TapBlock block_;
  std::int64_t from_ = kNever, to_ = kNever;
  std::uint64_t lost_ = 0;
  bool armed_ = false;
  bool endPending_ = false;
  std::atomic<std::int64_t> taken_{0};
  std::atomic<std::uint64_t> lostTotal_{0};
};

}  // namespace orv::audio
