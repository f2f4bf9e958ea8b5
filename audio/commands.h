// The commands the event thread sends the audio thread, as small plain structs.
#pragma once

#include <cstdint>
#include <type_traits>

namespace orv::audio {

enum class CommandKind : std::uint8_t {
  // Heads a batch: the `count` commands after it take effect together on frame `frame`.
  kBatch,
  // Starts `voice` in `slot` playing `sound` from frame `frame` of it, `repeats` plays long,
  // at gains `left`/`right` without a ramp.
  kStart,
  // Ramps the gains of `voice` to `left`/`right`.
  kSet,
  // Fades `voice` out and ends it.
  kStop,
  // Starts take `voice` of the mix recording on the batch's frame (the engine's tap).
  kRecordStart,
  // Ends the running take before the batch's frame.
  kRecordStop,
  // Plays the bank registered under index `sound` (AudioEngine::prepareSwap) from the batch's
  // frame on: every voice goes on at the same place in its sound, now the new bank's sound
  // of the same id, crossfaded over one ramp where it is heard.
  kSwapBank,
};

struct Command {
  CommandKind kind;
  std::uint16_t slot;
  std::uint32_t voice;
  std::int32_t sound;
  std::int32_t repeats;  // kStart: plays; kBatch: number of commands in the batch
  float left;
  float right;
  std::int64_t frame;  // kBatch: target output frame; kStart: offset into the sound
};
static_assert(std::is_trivially_copyable_v<Command>);

}  // namespace orv::audio
