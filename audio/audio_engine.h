// The real-time side of the audio engine: voice slots, the command ring, the block renderer
// that applies each batch of commands on its own frame, the master bus and its look-ahead
// limiter.
//
// Threads: the constructor and destructor run on the event thread while no audio thread
// renders; they alone allocate. render() and frame() belong to the audio thread (the one
// thread that renders: a device's, or the caller itself offline). The rest is for the event
// thread and reads only atomics the audio thread publishes, except voiceView(),
// outputTail() and flushTailToTap(). Nothing here locks or waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/commands.h"
#include "audio/engine_link.h"
#include "audio/limiter.h"
#include "audio/mix_kernels.h"
#include "audio/mix_tap.h"
#include "audio/sound_bank.h"
#include "audio/spsc_ring.h"
#include "base/assert.h"

namespace orv::audio {

class AudioEngine final : public EngineLink {
 public:
  // Slots for loop voices: thirty live, the rest let stopped voices fade out while their
  // replacements start, with room for several resyncs in flight.
  static constexpr int kLoopSlots = 256;
  // The one-shot pool; a full pool replaces its oldest one-shot.
  static constexpr int kOneShotSlots = 16;
  static constexpr int kSlots = kLoopSlots + kOneShotSlots;
  // Every gain change ramps linearly over this many frames (3 ms).
  static constexpr int kRampFrames = 144;
  // A batch never holds more than one command per slot and two of the mix recording, plus
  // its header.
  static constexpr int kMaxRecordCommands = 2;
  // ... and at most one bank swap.
  static constexpr int kMaxBatch = kSlots + kMaxRecordCommands + 1 + 1;
  // Banks the engine can be told of at once: the one playing, the one coming in, room to spare.
  static constexpr int kBankSlots = 4;
  // Command ring size: dozens of full batches.
  static constexpr std::size_t kRingCapacity = 8192;
  // Largest piece mixed at once; render() takes any block size and cuts it into these.
  static constexpr int kMixChunk = 512;

  // Allocates every slot, meter and buffer the engine will use. The bank, under index 0, must
  // stay unchanged and outlive the engine or a swap away from it (bankFree).
  explicit AudioEngine(const SoundBank& bank);
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Frames by which the master output lags the bus: the limiter's look-ahead (1.46 ms). A
  // batch taking effect on frame f changes bus frame f, which leaves render() as output frame
  // f, kOutputDelay frames later in the stream.
  static constexpr int kOutputDelay = Limiter::kLookahead;

  // Mixes the next `frames` frames of the bus, applying every published batch on its target
  // frame (a late batch on the first frame of the block), and writes the master output:
  // `frames` interleaved stereo frames, the first of them output frame frame() -
  // kOutputDelay (before the call). This is the final output block; nothing changes it after.
  // Audio thread; wait-free, no allocation.
  void render(float* interleaved, int frames);

  // Mixes the next `frames` frames of the bus as render() does, applying the batches, but
  // writes the mix as it enters the master bus: before the limiter, without its delay
  // (interleaved[0] is bus frame frame() before the call). For offline renders of parts of a
  // mix (a session's stems); a stream is rendered by one of the two only.
  // Wait-free, no allocation.
  void renderMix(float* interleaved, int frames);

  // The kOutputDelay frames of master output that would follow if every voice fell silent
  // now (what the limiter still holds), without changing anything. Reads audio-thread state:
  // only for the thread that renders, between render() calls (the offline render's end).
  void outputTail(float* interleaved) const { limiter_.tail(interleaved); }
  // Hands that tail to the recording tap, so that a take running to the end of an offline
  // render ends on the same frames as the render. Only at that end, on the thread that
  // rendered.
  void flushTailToTap();

  // Moves the engine on by `frames` bus frames that no one hears (a browser's audio context
  // suspended while its page was hidden): the loops go on from where they would be by then,
  // one-shots that would have ended are over, ramps and fades are done, and batches due in
  // the gap take effect on the first frame after it. What plays on fades in over a ramp from
  // a silent limiter, so the sound comes back without a click.
  // Audio thread; wait-free, no allocation.
  void skip(std::int64_t frames);

  // The loops' phase: the output frame on which the latest loop voice started (a slot below
  // kLoopSlots) played, or would have played, its sound's frame 0, and that sound's length;
  // false before any loop started. Every loop moves with shiftLoops.
  // Audio thread only; wait-free.
  bool loopOrigin(std::int64_t* origin, std::int64_t* length) const {
    *origin = loopOrigin_;
    *length = loopLength_;
    return loopLength_ > 0;
  }
  // Moves every sounding loop voice on by `frames` of its sound (back where negative), from
  // the next bus frame: the voice goes on from there at its gain while the sound it left
  // fades out over a ramp, as a restart does. One-shots, ramps and batches are untouched.
  // Audio thread, between render() calls; wait-free, no allocation.
  void shiftLoops(std::int64_t frames);

  // Bus frames mixed so far; the frame the next render() starts on.
  // Audio thread only (a plain read of its own counter); wait-free.
  std::int64_t frame() const { return frame_; }
  // Bus frames mixed so far, as of the last render(). Any thread; wait-free.
  std::int64_t renderedFrames() const { return published_.load(std::memory_order_acquire); }
  // Batches that arrived after their target frame had been rendered. Any thread; wait-free.
  std::uint64_t lateBatches() const { return late_.load(std::memory_order_relaxed); }

  // Where the master output goes for recording, if anywhere, as it leaves the limiter, its
  // frames numbered as output frames (see render). Event thread, before rendering starts; the
  // tap must outlive the engine's rendering.
  void setTap(MixTap* tap) { tap_ = tap; }

  // Event thread: the command ring, whose producer side it is (AudioCommandQueue, through
  // pushBatch).
  SpscRing<Command>& ring() { return ring_; }

  // EngineLink. Event thread: the sounds the commands queued now name, the bank of the last
  // prepareSwap (the one given at construction before any).
  const SoundBank& bank() const override { return *eventBank_; }
  // Event thread: registers `bank` under `index` for the kSwapBank command that follows in a
  // batch, and makes it the event side's bank(); true. The index must be free (bankFree); the bank
  // must stay unchanged until a later swap away from it has let it go. Wait-free.
  bool prepareSwap(int index, const SoundBank& bank) override;
  // Event thread: whether the bank under `index` may be freed or the index reused: every
  // swap prepared has been applied, the bank is not the one playing and no voice reads it any
  // more (a swap's crossfade ends a ramp after it). Wait-free.
  bool bankFree(int index) const override;
  // Event thread: a batch into the ring, all of it or nothing. Wait-free.
  bool pushBatch(const Command* commands, std::size_t count) override {
    return ring_.pushAll(commands, count);
  }
  // Event thread: the last voice that ended in `slot` (0 before any). Wait-free.
  std::uint32_t endedVoice(int slot) const override {
    ORV_ASSERT(slot >= 0 && slot < kSlots);
    return meters_[static_cast<std::size_t>(slot)].ended.load(std::memory_order_acquire);
  }
  // Event thread: peak of `voice` in `slot` over the last block, 0 unless it is playing.
  // Wait-free.
  float peak(int slot, std::uint32_t voice, bool right) const override;
  // Event thread: the output frame on which the sound of `voice` in `slot` played (or would
  // have played) its frame 0, as of the last block; false unless the voice is playing.
  bool origin(int slot, std::uint32_t voice, std::int64_t* frame) const override;
  // Any thread: the largest absolute sample, either side, of the last render() (after the
  // limiter: what goes out).
  float outputPeak() const override { return outputPeak_.load(std::memory_order_relaxed); }
  // Event thread: the voice whose peaks the meter of `slot` holds, 0 for none.
  std::uint32_t meterVoice(int slot) const {
    return meters_[static_cast<std::size_t>(slot)].voice.load(std::memory_order_acquire);
  }

  // What a slot's current voice is doing, as the renderer holds it. Reads audio-thread state
  // without synchronisation: only for the thread that renders, between render() calls
  // (offline rendering, checks in tests), never while a device runs the engine. No
  // allocation.
  struct VoiceView {
    std::uint32_t id = 0;        // 0: nothing plays in the slot
    std::int64_t origin = 0;     // output frame on which the sound's frame 0 played, or would
                                 // have for a start from an offset
    std::int64_t pos = 0;        // frame of the sound that plays next
    std::int64_t remaining = 0;  // frames left to play
    float gain[2] = {0, 0};      // gains now
    float target[2] = {0, 0};    // gains a ramp is heading for
    bool stopping = false;       // fading out to its end
  };
  VoiceView voiceView(int slot) const;

 private:
  struct Voice {
    std::uint32_t id = 0;                  // 0: idle
    std::int32_t sound = 0;                // its sound's id in the bank
    const float* data = nullptr;           // the sound's samples: float,
    const std::int16_t* data16 = nullptr;  // or 16-bit
    const float* chunkPeaks = nullptr;     // the sound's Sound::chunkPeaks()
    std::int64_t length = 0;               // frames of the sound
    std::int64_t pos = 0;                  // frame within the sound
    std::int64_t remaining = 0;            // frames left to play
    std::int64_t origin = 0;               // output frame of the sound's frame 0
    float gain[2] = {0, 0};
    float from[2] = {0, 0};  // ramp start
    float to[2] = {0, 0};    // ramp target
    int ramp = 0;            // frames of the ramp done; kRampFrames or more: not ramping
    bool stopping = false;   // ends when its ramp reaches 0
    bool rendered = false;   // has sent out at least one frame
    float peak[2] = {0, 0};
  };
  struct Slot {
    Voice main;
    Voice tail;  // a voice replaced in this slot while still sounding, fading out
    Voice out;   // the main voice's sound from the bank a swap replaced, fading out
  };
  struct alignas(64) Meter {
    std::atomic<float> peak[2] = {0.0f, 0.0f};
    std::atomic<std::int64_t> origin{0};  // output frame of its sound's frame 0
    std::atomic<std::uint32_t> voice{0};  // whose peaks and origin these are
    std::atomic<std::uint32_t> ended{0};
  };

  void mixChunk(float* mix, int frames);
  void activate(int slot);
  void retire(int slot);
  void applyDue(std::int64_t upTo);
  void apply(const Command& c, std::int64_t at);
  bool renderVoice(Voice& v, float* dst, int frames);
  // `into` becomes `v` fading out from its present gain over a ramp, then ending: a voice
  // replaced while it sounds, or the sound a shift or a swap leaves.
  static void fadeOut(const Voice& v, Voice& into);
  // The voices gathered for one pass of the group kernel, mixed into `dst`.
  struct Group {
    int count = 0;
    bool pcm16 = false;
    const float* floats[mix::kMaxGroup];
    const std::int16_t* pcm[mix::kMaxGroup];
    float gains[2 * mix::kMaxGroup];
  };
  // Adds `v` to the group when it plays all `frames` at a constant gain from one stretch of
  // its sound (mixing the group first when it is full or of the other sample type), moving
  // the voice on as its mixing will; true when taken, with `ended` set when the voice ends
  // with these frames.
  bool gather(Group& group, Voice& v, float* dst, int frames, bool& written, bool& ended);
  void flush(Group& group, float* dst, int frames, bool& written);
  void publishMeters();
  void swapBank(int index, std::int64_t at);
  void publishBanks();

  // The bank playing (audio thread) and the one the event side names sounds by.
  const SoundBank* bank_;
  const SoundBank* eventBank_;
  std::atomic<const SoundBank*> banks_[kBankSlots] = {};
  int bankIndex_ = 0;  // audio thread: index of bank_
  std::uint32_t fadingBanks_ =
      0;                      // audio thread: banks swaps left (a bit each), read until fadeEnd_
  std::int64_t fadeEnd_ = 0;  // audio thread: bus frame from which nothing reads it
  std::uint32_t swapsPrepared_ = 0;  // event thread
  // Swaps applied (high 32 bits) and the banks voices may read (a bit per index), published
  // together by the audio thread.
  std::atomic<std::uint64_t> bankState_{1};
  SpscRing<Command> ring_;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<Meter[]> meters_;
  std::unique_ptr<float[]> mix_;
  // Slots with a sounding voice, in slot order (so the bus sums in a fixed order).
  std::unique_ptr<std::uint16_t[]> active_;
  std::unique_ptr<bool[]> isActive_;
  int activeCount_ = 0;
  Limiter limiter_;
  MixTap* tap_ = nullptr;
  mix::Kernels kernels_;
  std::int64_t frame_ = 0;
  std::int64_t loopOrigin_ = 0;  // see loopOrigin()
  std::int64_t loopLength_ = 0;
  std::atomic<std::int64_t> published_{0};
  std::atomic<float> outputPeak_{0.0f};
  std::atomic<std::uint64_t> late_{0};

  // What the audio thread shares with the event thread must never take a lock.
  static_assert(std::atomic<float>::is_always_lock_free);
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
  static_assert(std::atomic<std::int64_t>::is_always_lock_free);
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace orv::audio
