#include "audio/audio_command_queue.h"

#include <algorithm>
#include <cmath>

namespace orv::audio {
namespace {

// Voice ids carry their slot in the low bits and a serial above, so that a stale id is told
// apart from the slot's current voice.
constexpr int kSlotBits = 9;
static_assert(AudioEngine::kSlots <= (1 << kSlotBits));
constexpr std::uint32_t kSerialLimit = 1u << (32 - kSlotBits);

}  // namespace

void balanceGains(const SoundSetting& setting, float* left, float* right) {
  const double volume = std::clamp(setting.volume, 0.0, 1.0);
  const double pan = std::clamp(setting.pan, -1.0, 1.0);
  *left = static_cast<float>(pan > 0.0 ? volume * (1.0 - pan) : volume);
  *right = static_cast<float>(pan < 0.0 ? volume * (1.0 + pan) : volume);
}

AudioCommandQueue::AudioCommandQueue(EngineLink& engine)
    : engine_(engine), slots_(AudioEngine::kSlots) {
  pending_.reserve(AudioEngine::kMaxBatch);
  pending_.push_back(Command{});
}

SoundId AudioCommandQueue::makeSound(std::string_view className) {
  return engine_.bank().find(className);
}

int AudioCommandQueue::slotOf(VoiceId voice) const {
  const int slot = static_cast<int>(voice & ((1u << kSlotBits) - 1));
  if (voice == 0 || slot >= AudioEngine::kSlots) return -1;
  return slots_[static_cast<std::size_t>(slot)].current == voice ? slot : -1;
}

bool AudioCommandQueue::free(int slot) const {
  const SlotState& s = slots_[static_cast<std::size_t>(slot)];
  return s.current == 0 || (s.pending < 0 && engine_.endedVoice(slot) == s.current);
}

int AudioCommandQueue::takeLoopSlot() {
  // Round robin from the last slot given, so that a stopped voice has the longest time to
  // fade before its slot is needed again.
  for (int i = 0; i < AudioEngine::kLoopSlots; ++i) {
    const int slot = (nextLoopSlot_ + i) % AudioEngine::kLoopSlots;
    if (free(slot)) {
      nextLoopSlot_ = (slot + 1) % AudioEngine::kLoopSlots;
      return slot;
    }
  }
  // Every slot busy (many resyncs in flight): reuse the one stopped longest ago, else the
  // oldest; the engine fades out whatever still sounds there.
  int best = 0;
  for (int slot = 1; slot < AudioEngine::kLoopSlots; ++slot) {
    const SlotState& a = slots_[static_cast<std::size_t>(slot)];
    const SlotState& b = slots_[static_cast<std::size_t>(best)];
    const bool better = a.stopped != b.stopped ? a.stopped
                        : a.stopped            ? a.stoppedAt < b.stoppedAt
                                               : a.started < b.started;
    if (better) best = slot;
  }
  return best;
}

int AudioCommandQueue::takeOneShotSlot() {
  int oldest = AudioEngine::kLoopSlots;
  for (int slot = AudioEngine::kLoopSlots; slot < AudioEngine::kSlots; ++slot) {
    if (free(slot)) return slot;
    if (slots_[static_cast<std::size_t>(slot)].started <
        slots_[static_cast<std::size_t>(oldest)].started)
      oldest = slot;
  }
  return oldest;
}

void AudioCommandQueue::queue(int slot, const Command& c) {
  ORV_ASSERT(slot >= 0 && slot < AudioEngine::kSlots);
  SlotState& s = slots_[static_cast<std::size_t>(slot)];
  if (s.pending >= 0) {
    pending_[static_cast<std::size_t>(s.pending)] = c;
  } else {
    // At most one command per slot: the batch never outgrows the memory taken for it.
    ORV_ASSERT(pending_.size() < static_cast<std::size_t>(AudioEngine::kMaxBatch));
    s.pending = static_cast<int>(pending_.size());
    pending_.push_back(c);
  }
}

void AudioCommandQueue::queueRecording(const Command& c) {
  if (recordCommands_ < AudioEngine::kMaxRecordCommands) {
    ++recordCommands_;
    pending_.push_back(c);
    return;
  }
  for (std::size_t i = pending_.size(); i-- > 1;) {
    const CommandKind k = pending_[i].kind;
    if (k == CommandKind::kRecordStart || k == CommandKind::kRecordStop) {
      pending_[i] = c;
      return;
    }
  }
}

void AudioCommandQueue::recordStart(std::uint32_t take) {
  Command c{};
  c.kind = CommandKind::kRecordStart;
  c.voice = take;
  queueRecording(c);
}

void AudioCommandQueue::recordStop() {
  Command c{};
  c.kind = CommandKind::kRecordStop;
  queueRecording(c);
}

bool AudioCommandQueue::swapBank(int index, const SoundBank& bank) {
  if (!engine_.prepareSwap(index, bank)) return false;
  Command c{};
  c.kind = CommandKind::kSwapBank;
  c.sound = index;
  if (swapCommand_ >= 0) {
    pending_[static_cast<std::size_t>(swapCommand_)] = c;
    return true;
  }
  swapCommand_ = static_cast<int>(pending_.size());
  pending_.push_back(c);
  return true;
}

VoiceId AudioCommandQueue::play(SoundId sound, double offsetMs, int repeatCount) {
  if (sound < 0 || sound >= engine_.bank().size()) return 0;
  const bool oneShot = engine_.bank().sound(sound).oneShot;
  const int slot = oneShot ? takeOneShotSlot() : takeLoopSlot();
  if (++serial_ >= kSerialLimit) serial_ = 1;
  const VoiceId id = serial_ << kSlotBits | static_cast<std::uint32_t>(slot);
  SlotState& s = slots_[static_cast<std::size_t>(slot)];
  s.current = id;
  s.stopped = false;
  s.started = ++order_;
  s.soundFrames = engine_.soundFrames(sound);
  Command c{};
  c.kind = CommandKind::kStart;
  c.slot = static_cast<std::uint16_t>(slot);
  c.voice = id;
  c.sound = sound;
  c.repeats = std::max(1, repeatCount);
  c.left = c.right = 1.0f;
  c.frame = std::max<std::int64_t>(0, std::llround(offsetMs * (kSampleRate / 1000.0)));
  queue(slot, c);
  return id;
}

void AudioCommandQueue::apply(VoiceId voice, const SoundSetting& setting) {
  const int slot = slotOf(voice);
  if (slot < 0) return;
  SlotState& s = slots_[static_cast<std::size_t>(slot)];
  if (s.stopped) return;
  float left;
  float right;
  balanceGains(setting, &left, &right);
  if (s.pending >= 0) {
    Command& c = pending_[static_cast<std::size_t>(s.pending)];
    if (c.voice == voice && (c.kind == CommandKind::kStart || c.kind == CommandKind::kSet)) {
      c.left = left;  // a voice started in this batch starts with its last setting
      c.right = right;
      return;
    }
  }
  Command c{};
  c.kind = CommandKind::kSet;
  c.slot = static_cast<std::uint16_t>(slot);
  c.voice = voice;
  c.left = left;
  c.right = right;
  queue(slot, c);
}

void AudioCommandQueue::stop(VoiceId voice) {
  const int slot = slotOf(voice);
  if (slot < 0) return;
  SlotState& s = slots_[static_cast<std::size_t>(slot)];
  if (s.stopped) return;
  s.stopped = true;
  s.stoppedAt = ++order_;
  if (s.pending >= 0) {
    Command& started = pending_[static_cast<std::size_t>(s.pending)];
    if (started.kind == CommandKind::kStart && started.voice == voice) {
      // Started in this batch, maybe in a slot taken over from a voice stopped earlier in it
      // (every slot busy): the start stays but ends at once, so that whatever the slot played
      // still fades out while this voice never sounds.
      started.frame = -1;
      return;
    }
  }
  // Replaces a start or a setting queued in this batch: a voice started and stopped by one
  // handler never sounds.
  Command c{};
  c.kind = CommandKind::kStop;
  c.slot = static_cast<std::uint16_t>(slot);
  c.voice = voice;
  queue(slot, c);
}

float AudioCommandQueue::peakLeft(VoiceId voice) const {
  const int slot = slotOf(voice);
  return slot < 0 ? 0.0f : engine_.peak(slot, voice, false);
}

float AudioCommandQueue::peakRight(VoiceId voice) const {
  const int slot = slotOf(voice);
  return slot < 0 ? 0.0f : engine_.peak(slot, voice, true);
}

double AudioCommandQueue::heardPhase(VoiceId voice, double timeMs) const {
  const int slot = slotOf(voice);
  std::int64_t origin = 0;
  if (!heardFrame_ || slot < 0 || !engine_.origin(slot, voice, &origin)) return -1;
  const std::int64_t length = slots_[static_cast<std::size_t>(slot)].soundFrames;
  const std::int64_t heard = heardFrame_(timeMs) - origin;
  if (length <= 0 || heard < 0) return -1;
  return static_cast<double>(heard % length) / static_cast<double>(length);
}

void AudioCommandQueue::publishAt(std::int64_t frame) {
  // Batches that found the ring full move in first, also after a handler that issued
  // nothing: on a device nothing else brings them in.
  flushOverflow();
  if (pending_.size() <= 1) {
    if (observer_) observer_(frame, nullptr, 0);
    return;
  }
  Command& head = pending_[0];
  head = Command{};
  head.kind = CommandKind::kBatch;
  head.repeats = static_cast<std::int32_t>(pending_.size() - 1);
  head.frame = frame;
  for (std::size_t i = 1; i < pending_.size(); ++i) {
    const CommandKind k = pending_[i].kind;
    if (k != CommandKind::kRecordStart && k != CommandKind::kRecordStop &&
        k != CommandKind::kSwapBank)
      slots_[pending_[i].slot].pending = -1;
  }
  recordCommands_ = 0;
  if (observer_) observer_(frame, pending_.data(), pending_.size());
  swapCommand_ = -1;
  flushOverflow();
  if (!overflow_.empty() || !engine_.pushBatch(pending_.data(), pending_.size()))
    overflow_.push_back(pending_);
  pending_.resize(1);
}

void AudioCommandQueue::flushOverflow() {
  while (!overflow_.empty() &&
         engine_.pushBatch(overflow_.front().data(), overflow_.front().size()))
    overflow_.pop_front();
}

}  // namespace orv::audio
