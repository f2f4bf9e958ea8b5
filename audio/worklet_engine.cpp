/*
 * Drives an AudioEngine for a host that works through buffers kept here. Samples and a name are
 * staged, then addSound() moves them into bank 0 before start(), or into the incoming bank between
 * beginIncoming() and prepareBank(). Command batches go from commandBuffer() through push(), which
 * takes none until the first render() after start() has tied the host's frame clock to the
 * engine's through origin_. render() also gathers a meter per slot, and takeMeters() hands over
 * those that changed since its last call.
 */
#include "audio/worklet_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv::audio {

WorkletEngine::WorkletEngine()
    : commands_(AudioEngine::kMaxBatch),
      interleaved_(2 * kMaxQuantum),
      planar_(2 * kMaxQuantum),
      gathered_(AudioEngine::kSlots),
      reported_(AudioEngine::kSlots),
      changed_(AudioEngine::kSlots) {
  // Both copies start equal, so the first takeMeters() reports only slots that a render has
  // changed.
  for (std::size_t s = 0; s < gathered_.size(); ++s)
    gathered_[s] = reported_[s] = MeterEntry{static_cast<std::uint32_t>(s), 0, 0, {0, 0}, {0, 0}};
}

float* WorkletEngine::soundBuffer(int frames) {
  // At most one staging buffer holds samples: addSound() picks the format by whether staging16_ is
  // empty.
  staging16_ = {};
  staging_.resize(2 * static_cast<std::size_t>(std::max(0, frames)));
  return staging_.data();
}

std::int16_t* WorkletEngine::soundBuffer16(int frames) {
  staging_ = {};
  staging16_.resize(2 * static_cast<std::size_t>(std::max(0, frames)));
  return staging16_.data();
}

char* WorkletEngine::nameBuffer(int bytes) {
  name_.assign(static_cast<std::size_t>(std::max(0, bytes)), '\0');
  return name_.data();
}

void WorkletEngine::addSound(bool oneShot) {
  // Before the engine plays, into the bank it starts on; after, only into the one coming in.
  SoundBank* into = &banks_[0];
  // With an engine but no incoming bank open, the staged sound is dropped.
  if (engine_ != nullptr) into = incomingOpen_ ? &incoming_ : nullptr;
  // Float samples are kept 16-bit where every one of them is, as the page's own bank keeps
  // them.
  if (into != nullptr && !staging16_.empty())
    into->add(name_, std::move(staging16_), oneShot);
  else if (into != nullptr)
    into->add(name_, std::move(staging_), oneShot);
  staging_ = {};
  staging16_ = {};
}

bool WorkletEngine::start() {
  if (engine_ != nullptr) return false;
  engine_ = std::make_unique<AudioEngine>(banks_[0]);
  engine_->setTap(&tap_);
  return true;
}

bool WorkletEngine::beginIncoming() {
  if (engine_ == nullptr) return false;
  incoming_ = SoundBank{};
  incomingOpen_ = true;
  return true;
}

// A refusal leaves the incoming bank open and filled, so the call can be repeated once the index
// is free.
bool WorkletEngine::prepareBank(int index) {
  if (engine_ == nullptr || !incomingOpen_ || incoming_.size() == 0 || index < 0 ||
      index >= AudioEngine::kBankSlots || !engine_->bankFree(index))
    return false;
  banks_[index] = std::move(incoming_);
  incoming_ = SoundBank{};
  incomingOpen_ = false;
  // The engine is given the bank at its lasting place in banks_, so the move above has to come
  // first.
  engine_->prepareSwap(index, banks_[index]);
  ++prepared_;
  swapPending_ = true;
  return true;
}

// Bit i stands for bank i: with only bank 1 free the result is 2. Before start() it is 0.
std::uint32_t WorkletEngine::banksFree() const {
  std::uint32_t free = 0;
  for (int i = 0; engine_ != nullptr && i < AudioEngine::kBankSlots; ++i)
    if (engine_->bankFree(i)) free |= 1u << i;
  return free;
}

int WorkletEngine::readyTapBlocks(int max) const {
  return static_cast<int>(std::min<std::size_t>(
      tap_.ring().contiguous(), static_cast<std::size_t>(std::clamp(max, 0, kMaxTapOut))));
}

const audio::TapBlock* WorkletEngine::tapBlocks() const {
  return tap_.ring().available() > 0 ? &tap_.ring().peek(0) : nullptr;
}

void WorkletEngine::releaseTapBlocks(int count) {
  auto& ring = tap_.ring();
  ring.pop(std::min(ring.contiguous(), static_cast<std::size_t>(std::max(count, 0))));
}

Command* WorkletEngine::commandBuffer(int count) {
  if (count <= 0 || static_cast<std::size_t>(count) > commands_.size()) return nullptr;
  return commands_.data();
}

// kRefused means a malformed batch, kLater a well-formed one that cannot be taken yet.
WorkletEngine::Push WorkletEngine::push(int count) {
  if (count <= 0 || static_cast<std::size_t>(count) > commands_.size()) return Push::kRefused;
  const auto n = static_cast<std::size_t>(count);
  // A head with repeats 3 at index 0 owns entries 1 to 3, so the next head is at 4 and n must be
  // at least 4. Negative repeats are refused before the step uses them, as -1 would never advance.
  for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(commands_[i].repeats) + 1)
    if (commands_[i].kind != CommandKind::kBatch || commands_[i].repeats < 0 ||
        i + static_cast<std::size_t>(commands_[i].repeats) >= n)
      return Push::kRefused;
  if (engine_ == nullptr || !clockFixed_) return Push::kLater;
  // From the context's frame clock to the engine's, which started on origin_.
  const auto origin = static_cast<std::int64_t>(origin_);
  // Only the heads are shifted, in place: with origin_ 48000, a head at context frame 48500
  // becomes engine frame 500.
  for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(commands_[i].repeats) + 1)
    commands_[i].frame -= origin;
  if (engine_->pushBatch(commands_.data(), n)) return Push::kDone;
  return Push::kLater;
}

// wait-free; called on the audio thread
const float* WorkletEngine::render(double contextFrame, int frames) {
  frames = std::clamp(frames, 0, kMaxQuantum);
  const auto n = static_cast<std::size_t>(frames);
  if (engine_ == nullptr) {
    std::fill(planar_.begin(), planar_.begin() + static_cast<std::ptrdiff_t>(2 * n), 0.0f);
    return planar_.data();
  }
  // Blocks rendered before start() return above, so the origin is the context frame of the
  // engine's first block.
  if (!clockFixed_) {
    origin_ = contextFrame;
    clockFixed_ = true;
  }
  engine_->render(interleaved_.data(), frames);
  // A swap prepared is applied once an index is free again (every swap prepared applied).
  if (swapPending_ && banksFree() != 0) {
    swapPending_ = false;
    ++swaps_;
    swapFrame_ = contextFrame;
  }
  float* left = planar_.data();
  // The channels are packed by this block's length, not by kMaxQuantum: for 128 frames, right
  // starts at index 128.
  float* right = left + n;
  float peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = interleaved_[2 * i];
    right[i] = interleaved_[2 * i + 1];
    const float a = std::max(std::fabs(left[i]), std::fabs(right[i]));
    if (silent_ && a != 0.0f) {
      // The first sample that sounds after silence: what a touch on a silent mix changes first.
      onsetFrame_ = contextFrame + static_cast<double>(i);
      ++onsets_;
      silent_ = false;
    }
    peak = std::max(peak, a);
  }
  // Silence is judged by whole blocks, so zeros inside a block that also sounds do not lead to
  // another onset.
  silent_ = peak == 0.0f;
  outputPeak_ = std::max(outputPeak_, peak);
  gatherPeaks();
  return planar_.data();
}

// wait-free; called on the audio thread
void WorkletEngine::skip(std::int64_t frames) {
  if (engine_ == nullptr || !clockFixed_ || frames <= 0) return;
  engine_->skip(frames);
  // The engine moved ahead while the context's clock did not, so the origin moves back: after a
  // skip of 480 from origin 48000, context frame 49000 maps to engine frame 1480 instead of 1000.
  origin_ -= static_cast<double>(frames);
}

// wait-free; called on the audio thread
void WorkletEngine::gatherPeaks() {
  for (int s = 0; s < AudioEngine::kSlots; ++s) {
    MeterEntry& g = gathered_[static_cast<std::size_t>(s)];
    const std::uint32_t voice = engine_->meterVoice(s);
    // A slot taken over by another voice must not inherit the peaks of the one before.
    if (voice != g.voice) {
      g.voice = voice;
      g.peak[0] = g.peak[1] = 0.0f;
    }
    // Read before the check for voice 0, so an ended voice is still reported when the slot has
    // none now.
    g.ended = engine_->endedVoice(s);
    if (voice == 0) continue;
    // Peaks are held over all blocks since the last takeMeters(), however many were rendered
    // between.
    g.peak[0] = std::max(g.peak[0], engine_->peak(s, voice, false));
    g.peak[1] = std::max(g.peak[1], engine_->peak(s, voice, true));
    std::int64_t origin = 0;
    if (engine_->origin(s, voice, &origin))
      g.setOrigin(origin + static_cast<std::int64_t>(origin_));  // on the context's clock
  }
}

const MeterEntry* WorkletEngine::takeMeters(int* count, float* outputPeak) {
  // The banks the engine let go, bank 0's too once another plays: the page's memory holds
  // only what plays (and what fades out over a swap).
  for (int i = 0; engine_ != nullptr && i < AudioEngine::kBankSlots; ++i)
    if (banks_[i].size() > 0 && engine_->bankFree(i)) banks_[i] = SoundBank{};
  *outputPeak = outputPeak_;
  outputPeak_ = 0.0f;
  int n = 0;
  for (std::size_t s = 0; s < gathered_.size(); ++s) {
    MeterEntry& g = gathered_[s];
    MeterEntry& r = reported_[s];
    // After a peak of 0.5 and then silence, one call reports 0.5, the next reports 0, and later
    // ones leave the slot out while nothing else changes.
    if (g.voice != r.voice || g.ended != r.ended || g.peak[0] != r.peak[0] ||
        g.peak[1] != r.peak[1] || g.origin() != r.origin()) {
      r = g;
      changed_[static_cast<std::size_t>(n++)] = g;
    }
    // Cleared only after the copy into reported_; voice, ended and origin stay for the next
    // comparison.
    g.peak[0] = g.peak[1] = 0.0f;
  }
  *count = n;
  return changed_.data();
}

std::int64_t WorkletEngine::renderedFrames() const {
  return engine_ != nullptr ? engine_->frame() : 0;
}

std::uint64_t WorkletEngine::lateBatches() const {
  return engine_ != nullptr ? engine_->lateBatches() : 0;
}

}  // namespace orv::audio
