// The audio engine as the browser's audio worklet runs it: a WebAssembly module of its own
// (audio/ and the exports of platform/web/worklet only: no files, no SDL, no page),
// instantiated in the AudioWorkletGlobalScope by web/worklet.js. Plain C++ over audio/, so
// its tests run natively. The page hands it the sounds once, then batches
// of commands stamped on the audio context's frame clock; it renders one render quantum at a
// time and gathers the meters the page's lights read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/commands.h"
#include "audio/mix_tap.h"
#include "audio/sound_bank.h"

namespace orv::audio {

// One changed meter as the page receives it: kMeterWords 32-bit words (slot, voice, ended
// voice as u32; peaks left and right as f32; the voice's origin, low and high half) in the
// order of this struct.
struct MeterEntry {
  std::uint32_t slot;
  std::uint32_t voice;            // the slot's current voice, whose peaks these are
  std::uint32_t ended;            // the last voice that ended in the slot
  float peak[2];                  // largest absolute output sample since the last report, per side
  std::uint32_t originHalves[2];  // the context frame on which the voice's sound played its
                                  // frame 0 (origin()), as two halves

  std::int64_t origin() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(originHalves[1]) << 32 |
                                     originHalves[0]);
  }
  void setOrigin(std::int64_t frame) {
    const auto bits = static_cast<std::uint64_t>(frame);
    originHalves[0] = static_cast<std::uint32_t>(bits);
    originHalves[1] = static_cast<std::uint32_t>(bits >> 32);
  }
};
inline constexpr int kMeterWords = 7;
static_assert(sizeof(MeterEntry) == 4 * kMeterWords, "the page reads the records as plain words");

class WorkletEngine {
 public:
  // The largest render quantum handled; browsers use 128 frames.
  static constexpr int kMaxQuantum = 1024;

  WorkletEngine();

  // Sounds, before start(): the page writes a sound's interleaved stereo samples into the
  // buffer soundBuffer() or soundBuffer16() returns (float, or 16-bit read as s / 32768),
  // then adds it under its name; sounds are numbered in the order they are added, as the
  // page's own bank numbers them.
  float* soundBuffer(int frames);
  std::int16_t* soundBuffer16(int frames);
  char* nameBuffer(int bytes);
  void addSound(bool oneShot);
  // Makes the engine over the sounds added. False (and nothing changes) when called twice.
  bool start();
  bool started() const { return engine_ != nullptr; }

  // Another pack's sounds, while the engine plays: beginIncoming() empties the bank coming in
  // (false before the engine has started), its sounds are added as before start(), in the
  // same order (one at a time between quanta: the page spreads them out), and
  // prepareBank(index) moves it to `index` and registers it there for the kSwapBank command
  // that follows in a batch (false, and nothing changes, without sounds come in or with the
  // index busy). Banks the engine has let go are freed between quanta (takeMeters).
  bool beginIncoming();
  bool prepareBank(int index);
  // The indexes the engine may be handed a bank under now (a bit each), and the banks
  // prepared so far: the page's side knows from them when a bank may go and an index be used.
  std::uint32_t banksFree() const;
  std::uint32_t banksPrepared() const { return prepared_; }
  // Swaps applied, counted on the quantum that applied them (its context frame in swapFrame()).
  std::uint32_t swaps() const { return swaps_; }
  double swapFrame() const { return swapFrame_; }

  // Commands: the page writes `count` commands (whole batches, each headed by its kBatch) into
  // commandBuffer(count), stamped with context frames, and pushes them. The buffer holds
  // kMaxBatch commands, allocated once: a count of none or more than that gets nullptr, and
  // the page refuses the batch.
  enum class Push { kDone, kLater, kRefused };
  Command* commandBuffer(int count);
  // kLater when they cannot go in yet (before the first quantum, or the ring is full; nothing
  // is pushed then and the page tries again after a quantum); kRefused for what is not whole
  // batches.
  Push push(int count);

  // Renders the quantum of `frames` frames that starts on context frame `contextFrame`: the
  // first call fixes which context frame is engine frame 0. Returns the left channel, the
  // right following at +frames. wait-free; called on the audio thread.
  const float* render(double contextFrame, int frames);

  // The context stood still for `frames` frames that the page's clock went on through (a
  // suspended context): the engine moves on by them unheard, so that its loops stay at the
  // phase of the app's clock, and batches stamped after the page's mapping followed the
  // context back keep their engine frames. Nothing before the first quantum. Called on the
  // audio thread between quanta.
  void skip(std::int64_t frames);

  // The meters that changed since the last call, as MeterEntry records; `count` of them, and
  // the largest absolute sample of the mix since. Resets the peaks gathered since. Called on
  // the audio thread between quanta.
  const MeterEntry* takeMeters(int* count, float* outputPeak);

  // The mix recording's blocks (REC MIX), cut from the output by the engine's tap, where they
  // lie in the tap's ring: the number of ready blocks, up to `max`, that follow one another
  // from tapBlocks() on. The page copies them out (the one copy of a block on this side),
  // then releaseTapBlocks() gives their room back. Called on the audio thread between quanta.
  // The page relays them to the app's recorder.
  static constexpr int kMaxTapOut = 64;  // blocks at a time: 341 ms of audio
  int readyTapBlocks(int max) const;
  const TapBlock* tapBlocks() const;
  void releaseTapBlocks(int count);

  // Frames rendered so far; batches applied after their frame; the context frame of the first
  // sounding sample after silence, counted in onsets() (0 before any).
  std::int64_t renderedFrames() const;
  std::uint64_t lateBatches() const;
  double lastOnsetFrame() const { return onsetFrame_; }
  std::uint32_t onsets() const { return onsets_; }

 private:
  void gatherPeaks();

  SoundBank banks_[AudioEngine::kBankSlots];
  SoundBank incoming_;         // the next pack's, as its sounds come in
  bool incomingOpen_ = false;  // between beginIncoming and prepareBank
  std::uint32_t prepared_ = 0;
  bool swapPending_ = false;
  std::uint32_t swaps_ = 0;
  double swapFrame_ = 0;
  std::unique_ptr<AudioEngine> engine_;
  std::vector<float> staging_;
  std::vector<std::int16_t> staging16_;
  std::string name_;
  std::vector<Command> commands_;
  std::vector<float> interleaved_;
  std::vector<float> planar_;
  bool clockFixed_ = false;  // by the first quantum
  double origin_ = 0;        // context frame of engine frame 0 (below 0 after a skip)
  // Per slot: the meter gathered since the last report (the voice it shows, the largest
  // peaks of the quanta since), and what that report said.
  std::vector<MeterEntry> gathered_;
  std::vector<MeterEntry> reported_;
  std::vector<MeterEntry> changed_;
  MixTap tap_;
  float outputPeak_ = 0;
  bool silent_ = true;
  double onsetFrame_ = 0;
  std::uint32_t onsets_ = 0;
};

}  // namespace orv::audio
