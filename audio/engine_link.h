// What the event-thread side of the audio engine (AudioCommandQueue) needs of the real-time side it
// drives: the sounds, a way in for batches of commands, and the meters coming back. The
// AudioEngine is one, rendered on this process's audio thread; a browser's audio worklet
// renders a copy of it in a module of its own, reached through a link on the page's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/commands.h"
#include "audio/sound_bank.h"

namespace orv::audio {

class EngineLink {
 public:
  virtual ~EngineLink() = default;

  // The sounds the commands name by id. Unchanged while the link is used.
  virtual const SoundBank& bank() const = 0;
  // Frames of sound `id` (the bank's own count, unless the link keeps the samples elsewhere
  // and the bank only their names). Event thread.
  virtual std::int64_t soundFrames(int id) const { return bank().sound(id).frames(); }
  // Hands over one whole batch (its kBatch header first), or nothing when it does not fit
  // now; never waits. Event thread.
  virtual bool pushBatch(const Command* commands, std::size_t count) = 0;
  // The last voice that ended in `slot` (0 before any). Event thread.
  virtual std::uint32_t endedVoice(int slot) const = 0;
  // Peak of `voice` in `slot` over the last block, 0 unless it is playing. Event thread.
  virtual float peak(int slot, std::uint32_t voice, bool right) const = 0;
  // The output frame on which the sound of `voice` in `slot` played (or would have played)
  // its frame 0; false unless the voice is playing. Event thread.
  virtual bool origin(int slot, std::uint32_t voice, std::int64_t* frame) const = 0;
  // Registers `bank` under `index` (below AudioEngine::kBankSlots) for a kSwapBank command
  // that follows, and makes it what bank() gives; false where the link cannot swap banks.
  // Event thread.
  virtual bool prepareSwap(int index, const SoundBank& bank) {
    (void)index;
    (void)bank;
    return false;
  }
  // Whether the bank under `index` is no longer read by the engine, nor about to be: it may
  // be freed and its index reused. Event thread.
  virtual bool bankFree(int index) const {
    (void)index;
    return false;
  }
  // The largest absolute sample of the output lately (what the last block sent out). Any
  // thread.
  virtual float outputPeak() const = 0;
};

}  // namespace orv::audio
