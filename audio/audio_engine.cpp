#include "audio/audio_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/mix_kernels.h"
#include "base/assert.h"

namespace orv::audio {

AudioEngine::AudioEngine(const SoundBank& bank)
    : bank_(&bank),
      eventBank_(&bank),
      ring_(kRingCapacity),
      slots_(std::make_unique<Slot[]>(kSlots)),
      meters_(std::make_unique<Meter[]>(kSlots)),
      mix_(std::make_unique<float[]>(2 * kMixChunk)),
      active_(std::make_unique<std::uint16_t[]>(kSlots)),
      isActive_(std::make_unique<bool[]>(kSlots)),
      kernels_(mix::select()) {
  static_assert(kRingCapacity >= 4 * kMaxBatch, "a full batch must always fit an empty ring");
  banks_[0].store(&bank, std::memory_order_relaxed);
}

bool AudioEngine::prepareSwap(int index, const SoundBank& bank) {
  ORV_ASSERT(index >= 0 && index < kBankSlots);
  ORV_ASSERT(bankFree(index));
  banks_[index].store(&bank, std::memory_order_release);
  eventBank_ = &bank;
  ++swapsPrepared_;
  return true;
}

bool AudioEngine::bankFree(int index) const {
  ORV_ASSERT(index >= 0 && index < kBankSlots);
  const std::uint64_t state = bankState_.load(std::memory_order_acquire);
  return static_cast<std::uint32_t>(state >> 32) == swapsPrepared_ &&
         (state & (std::uint64_t{1} << index)) == 0;
}

// wait-free; called on the audio thread
void AudioEngine::publishBanks() {
  std::uint64_t state = bankState_.load(std::memory_order_relaxed) & ~std::uint64_t{0xFFFFFFFF};
  state |= std::uint64_t{1} << bankIndex_;
  state |= fadingBanks_;
  bankState_.store(state, std::memory_order_release);
}

// Every voice goes on where it is, in the new bank's sound of the same id: a voice that is
// heard fades its old sound out over a ramp (the slot's `out` voice) while the new one fades
// in, so that the switch never clicks; a silent or not yet rendered voice just reads the new
// samples. Voices already fading out (tails, stops) end on the old bank within a ramp, which
// is why the old bank counts as read until a ramp after the swap. A one-shot whose new sound
// ends before its place ends there. A second swap within that ramp cuts the first's fades.
// wait-free; called on the audio thread
void AudioEngine::swapBank(int index, std::int64_t at) {
  ORV_ASSERT(index >= 0 && index < kBankSlots);
  const SoundBank* next = banks_[index].load(std::memory_order_acquire);
  const std::uint64_t applied = (bankState_.load(std::memory_order_relaxed) >> 32) + 1;
  bankState_.store((applied << 32) | (bankState_.load(std::memory_order_relaxed) & 0xFFFFFFFF),
                   std::memory_order_relaxed);
  if (next != nullptr && next != bank_) {
    for (int i = 0; i < activeCount_; ++i) {
      Slot& slot = slots_[active_[i]];
      Voice& v = slot.main;
      if (v.id == 0 || v.stopping || v.sound >= next->size()) continue;
      const Sound& sound = next->sound(v.sound);
      const std::int64_t length = sound.frames();
      const bool heard =
          v.rendered && (v.gain[0] != 0.0f || v.gain[1] != 0.0f ||
                         (v.ramp < kRampFrames && (v.to[0] != 0.0f || v.to[1] != 0.0f)));
      if (heard) {
        fadeOut(v, slot.out);
        v.from[0] = v.from[1] = 0.0f;
        v.gain[0] = v.gain[1] = 0.0f;
        v.ramp = 0;
      }
      if (length != v.length) {
        // A one-shot of another length: it plays its new sound to that sound's end.
        if (v.pos >= length) {
          meters_[active_[i]].ended.store(v.id, std::memory_order_release);
          v.id = 0;
          continue;
        }
        v.remaining = length - v.pos;
      }
      v.data = sound.floats();
      v.data16 = sound.pcm16();
      v.chunkPeaks = sound.chunkPeaks();
      v.length = length;
    }
    fadingBanks_ |= 1u << bankIndex_;
    fadingBanks_ &= ~(1u << index);
    fadeEnd_ = at + kRampFrames;
    bank_ = next;
    bankIndex_ = index;
  }
  publishBanks();
}

AudioEngine::~AudioEngine() = default;

float AudioEngine::peak(int slot, std::uint32_t voice, bool right) const {
  ORV_ASSERT(slot >= 0 && slot < kSlots);
  const Meter& m = meters_[static_cast<std::size_t>(slot)];
  if (voice == 0 || m.voice.load(std::memory_order_acquire) != voice) return 0.0f;
  return m.peak[right ? 1 : 0].load(std::memory_order_relaxed);
}

bool AudioEngine::origin(int slot, std::uint32_t voice, std::int64_t* frame) const {
  const Meter& m = meters_[static_cast<std::size_t>(slot)];
  if (voice == 0 || m.voice.load(std::memory_order_acquire) != voice) return false;
  *frame = m.origin.load(std::memory_order_relaxed);
  return true;
}

AudioEngine::VoiceView AudioEngine::voiceView(int slot) const {
  ORV_ASSERT(slot >= 0 && slot < kSlots);
  const Voice& v = slots_[static_cast<std::size_t>(slot)].main;
  VoiceView view;
  if (v.id == 0) return view;
  view.id = v.id;
  view.origin = v.origin;
  view.pos = v.pos;
  view.remaining = v.remaining;
  view.gain[0] = v.gain[0];
  view.gain[1] = v.gain[1];
  view.target[0] = v.to[0];
  view.target[1] = v.to[1];
  view.stopping = v.stopping;
  return view;
}

// The master bus, per chunk: 1. the voices summed in slot order, each batch applied on its
// frame (mixChunk); 2. the look-ahead limiter, which writes the final output, delayed by
// kOutputDelay; 3. the final output to the recording tap, numbered as output frames (a take
// started on frame f begins with the sound of bus frame f). After the block, the voices' peaks
// are published for the meters.
// wait-free; called on the audio thread
void AudioEngine::render(float* interleaved, int frames) {
  float out = 0.0f;
  while (frames > 0) {
    const int n = std::min(frames, kMixChunk);
    const std::int64_t first = frame_ - kOutputDelay;  // output frame of interleaved[0]
    mixChunk(mix_.get(), n);
    out = std::max(out, limiter_.process(mix_.get(), interleaved, n));
    if (tap_ != nullptr) tap_->write(interleaved, first, n);
    interleaved += 2 * n;
    frames -= n;
  }
  outputPeak_.store(out, std::memory_order_relaxed);
  publishMeters();
  published_.store(frame_, std::memory_order_release);
}

void AudioEngine::renderMix(float* interleaved, int frames) {
  while (frames > 0) {
    const int n = std::min(frames, kMixChunk);
    mixChunk(interleaved, n);
    interleaved += 2 * n;
    frames -= n;
  }
  publishMeters();
  published_.store(frame_, std::memory_order_release);
}

void AudioEngine::flushTailToTap() {
  if (tap_ == nullptr) return;
  float tail[2 * kOutputDelay];
  limiter_.tail(tail);
  tap_->write(tail, frame_ - kOutputDelay, kOutputDelay);
}

// wait-free; called on the audio thread
void AudioEngine::mixChunk(float* mix, int frames) {
  const std::int64_t start = frame_;
  const std::int64_t end = start + frames;
  std::int64_t f = start;
  while (f < end) {
    applyDue(f);
    std::int64_t segEnd = end;
    if (ring_.available() > 0) {
      // A batch published since applyDue looked may already be due (a late one): apply it
      // before rendering on, never render a piece that ends before `f`.
      const std::int64_t due = ring_.peek(0).frame;
      if (due <= f) continue;
      segEnd = std::min(end, due);
    }
    const int n = static_cast<int>(segEnd - f);
    float* dst = mix + 2 * (f - start);
    // Voices at constant gains go through the group kernel, several at a time, the rest one
    // by one; all in slot order, so the bus sums as it always has. The first to mix writes
    // the bus rather than adding to it.
    Group group;
    bool written = false;
    const auto play = [&](Voice& v) {  // true when the voice ended
      bool ended = false;
      if (gather(group, v, dst, n, written, ended)) return ended;
      flush(group, dst, n, written);
      if (!written) std::memset(dst, 0, sizeof(float) * 2 * static_cast<std::size_t>(n));
      written = true;
      return renderVoice(v, dst, n);
    };
    int kept = 0;
    for (int i = 0; i < activeCount_; ++i) {
      const int s = active_[i];
      Slot& slot = slots_[static_cast<std::size_t>(s)];
      Meter& meter = meters_[static_cast<std::size_t>(s)];
      if (slot.main.id != 0 && play(slot.main)) {
        meter.ended.store(slot.main.id, std::memory_order_release);
        slot.main.id = 0;
      }
      if (slot.tail.id != 0 && play(slot.tail)) slot.tail.id = 0;
      if (slot.out.id != 0 && play(slot.out)) slot.out.id = 0;
      if (slot.main.id != 0 || slot.tail.id != 0 || slot.out.id != 0)
        active_[kept++] = static_cast<std::uint16_t>(s);
      else
        retire(s);
    }
    flush(group, dst, n, written);
    if (!written) std::memset(dst, 0, sizeof(float) * 2 * static_cast<std::size_t>(n));
    activeCount_ = kept;
    f = segEnd;
  }
  frame_ = end;
  if (fadingBanks_ != 0 && frame_ >= fadeEnd_) {
    fadingBanks_ = 0;
    publishBanks();
  }
}

// wait-free; called on the audio thread
void AudioEngine::skip(std::int64_t frames) {
  if (frames <= 0) return;
  frame_ += frames;
  // Where each voice would be by now; true when it would have ended.
  const auto moveOn = [frames](Voice& v) {
    if (v.stopping || frames >= v.remaining) return true;
    v.pos = (v.pos + frames) % v.length;
    v.remaining -= frames;
    v.from[0] = v.from[1] = 0.0f;
    if (v.ramp >= kRampFrames) {
      v.to[0] = v.gain[0];
      v.to[1] = v.gain[1];
    }
    v.gain[0] = v.gain[1] = 0.0f;
    v.ramp = 0;
    return false;
  };
  int kept = 0;
  for (int i = 0; i < activeCount_; ++i) {
    const int s = active_[i];
    Slot& slot = slots_[static_cast<std::size_t>(s)];
    if (slot.main.id != 0 && moveOn(slot.main)) {
      meters_[static_cast<std::size_t>(s)].ended.store(slot.main.id, std::memory_order_release);
      slot.main.id = 0;
    }
    slot.tail.id = 0;  // its fade-out is over
    slot.out.id = 0;   // and so is a swap's
    if (slot.main.id != 0)
      active_[kept++] = static_cast<std::uint16_t>(s);
    else
      retire(s);
  }
  activeCount_ = kept;
  if (fadingBanks_ != 0) {
    fadingBanks_ = 0;
    publishBanks();
  }
  limiter_.silence();
}

// wait-free; called on the audio thread
void AudioEngine::shiftLoops(std::int64_t frames) {
  if (loopLength_ > 0) loopOrigin_ -= frames;
  for (int i = 0; i < activeCount_; ++i) {
    const int s = active_[i];
    if (s >= kLoopSlots) break;  // the active list is in slot order: one-shots come last
    Slot& slot = slots_[static_cast<std::size_t>(s)];
    Voice& v = slot.main;
    if (v.id == 0 || v.stopping || v.length == 0) continue;
    // The sound it leaves fades out in the tail, as when a start replaces a voice.
    if (v.rendered) fadeOut(v, slot.tail);
    v.pos = ((v.pos + frames) % v.length + v.length) % v.length;
    v.origin -= frames;
  }
}

// wait-free; called on the audio thread
void AudioEngine::fadeOut(const Voice& v, Voice& into) {
  into = v;
  into.from[0] = v.gain[0];
  into.from[1] = v.gain[1];
  into.to[0] = into.to[1] = 0.0f;
  into.ramp = 0;
  into.stopping = true;
  into.peak[0] = into.peak[1] = 0.0f;  // a fading copy's own peaks are never shown
}

// Puts a slot that got a voice into the active list, keeping slot order.
// wait-free; called on the audio thread
void AudioEngine::activate(int slot) {
  if (isActive_[slot]) return;
  isActive_[slot] = true;
  int i = activeCount_++;
  for (; i > 0 && active_[i - 1] > slot; --i) active_[i] = active_[i - 1];
  active_[i] = static_cast<std::uint16_t>(slot);
}

// Marks a slot whose voices have ended idle: its meter reads 0.
// wait-free; called on the audio thread
void AudioEngine::retire(int slot) {
  Meter& meter = meters_[static_cast<std::size_t>(slot)];
  isActive_[slot] = false;
  meter.peak[0].store(0.0f, std::memory_order_relaxed);
  meter.peak[1].store(0.0f, std::memory_order_relaxed);
  meter.voice.store(0, std::memory_order_release);
  Voice& v = slots_[static_cast<std::size_t>(slot)].main;
  v.peak[0] = v.peak[1] = 0.0f;
}

// Applies every batch whose target frame is at or before `upTo`.
// wait-free; called on the audio thread
void AudioEngine::applyDue(std::int64_t upTo) {
  while (ring_.available() > 0) {
    const Command& head = ring_.peek(0);
    if (head.frame > upTo) return;
    if (head.frame < upTo) late_.fetch_add(1, std::memory_order_relaxed);
    const auto count = static_cast<std::size_t>(head.repeats);
    for (std::size_t i = 1; i <= count; ++i) apply(ring_.peek(i), upTo);
    ring_.pop(count + 1);
  }
}

// Applies one command of a batch taking effect on output frame `at`.
// wait-free; called on the audio thread
void AudioEngine::apply(const Command& c, std::int64_t at) {
  ORV_ASSERT(c.slot < kSlots);
  Slot& slot = slots_[c.slot];
  Meter& meter = meters_[c.slot];
  Voice& v = slot.main;
  switch (c.kind) {
    case CommandKind::kStart: {
      // Still sounding: fade the old voice out in the tail while the new one starts.
      if (v.id != 0 && v.rendered) fadeOut(v, slot.tail);
      v = Voice{};
      const Sound& sound = bank_->sound(c.sound);
      const std::int64_t length = sound.frames();
      const std::int64_t total = std::max(1, c.repeats) * length - c.frame;
      if (length == 0 || total <= 0 || c.frame < 0) {
        meter.ended.store(c.voice, std::memory_order_release);
        return;
      }
      v.id = c.voice;
      v.sound = c.sound;
      v.data = sound.floats();
      v.data16 = sound.pcm16();
      v.chunkPeaks = sound.chunkPeaks();
      v.length = length;
      v.pos = c.frame % length;
      v.remaining = total;
      v.origin = at - c.frame;
      v.gain[0] = v.to[0] = c.left;
      v.gain[1] = v.to[1] = c.right;
      v.ramp = kRampFrames;
      if (c.slot < kLoopSlots) {
        loopOrigin_ = v.origin;
        loopLength_ = length;
      }
      activate(c.slot);
      return;
    }
    case CommandKind::kSet:
      if (v.id != c.voice || v.stopping) return;
      if (!v.rendered) {
        v.gain[0] = v.to[0] = c.left;
        v.gain[1] = v.to[1] = c.right;
        v.ramp = kRampFrames;
        return;
      }
      // Already there, or on its way there: a ramp under way (a bank swap's fade-in among
      // them) goes on as it is rather than starting again from where it stands.
      if (v.to[0] == c.left && v.to[1] == c.right) return;
      v.from[0] = v.gain[0];
      v.from[1] = v.gain[1];
      v.to[0] = c.left;
      v.to[1] = c.right;
      v.ramp = 0;
      return;
    case CommandKind::kStop:
      if (v.id != c.voice) {
        meter.ended.store(c.voice, std::memory_order_release);
        return;
      }
      if (v.stopping) return;
      if (!v.rendered) {
        v.id = 0;
        meter.ended.store(c.voice, std::memory_order_release);
        return;
      }
      v.from[0] = v.gain[0];
      v.from[1] = v.gain[1];
      v.to[0] = v.to[1] = 0.0f;
      v.ramp = 0;
      v.stopping = true;
      return;
    case CommandKind::kRecordStart:
      if (tap_ != nullptr) tap_->begin(c.voice, at);
      return;
    case CommandKind::kRecordStop:
      if (tap_ != nullptr) tap_->end(at);
      return;
    case CommandKind::kSwapBank:
      swapBank(c.sound, at);
      return;
    case CommandKind::kBatch:
      return;
  }
}

// Mixes up to `frames` frames of `v` into `dst`; true when the voice ended within them.
// wait-free; called on the audio thread
bool AudioEngine::renderVoice(Voice& v, float* dst, int frames) {
  v.rendered = true;
  while (frames > 0) {
    std::int64_t n = std::min<std::int64_t>({frames, v.length - v.pos, v.remaining});
    const bool ramping = v.ramp < kRampFrames;
    if (ramping) n = std::min<std::int64_t>(n, kRampFrames - v.ramp);
    const int k = static_cast<int>(n);
    if (ramping) {
      if (v.data16 != nullptr)
        kernels_.addRamp16(dst, v.data16 + 2 * v.pos, k, v.from, v.to, v.ramp, kRampFrames, v.peak);
      else
        kernels_.addRamp(dst, v.data + 2 * v.pos, k, v.from, v.to, v.ramp, kRampFrames, v.peak);
      v.ramp += k;
      if (v.ramp >= kRampFrames) {
        v.gain[0] = v.to[0];
        v.gain[1] = v.to[1];
        if (v.stopping) return true;
      } else {
        const float t = static_cast<float>(v.ramp) / static_cast<float>(kRampFrames);
        v.gain[0] = v.from[0] + (v.to[0] - v.from[0]) * t;
        v.gain[1] = v.from[1] + (v.to[1] - v.from[1]) * t;
      }
    } else if (v.gain[0] != 0.0f || v.gain[1] != 0.0f) {
      if (v.data16 != nullptr)
        kernels_.addConstant16(dst, v.data16 + 2 * v.pos, k, v.gain[0], v.gain[1], v.peak);
      else
        kernels_.addConstant(dst, v.data + 2 * v.pos, k, v.gain[0], v.gain[1], v.peak);
    }
    v.pos += n;
    if (v.pos == v.length) v.pos = 0;
    v.remaining -= n;
    dst += 2 * n;
    frames -= k;
    if (v.remaining == 0) return true;
  }
  return false;
}

namespace {

// The largest absolute sample of each side over frames [from, to) of a sound, read directly,
// as float (a 16-bit one as s / 32768, as Sound::chunkPeaks() holds them).
// wait-free; called on the audio thread
void scanPeaks(const float* data, std::int64_t from, std::int64_t to, float* m) {
  for (std::int64_t i = from; i < to; ++i) {
    m[0] = std::max(m[0], std::fabs(data[2 * i]));
    m[1] = std::max(m[1], std::fabs(data[2 * i + 1]));
  }
}
void scanPeaks(const std::int16_t* data, std::int64_t from, std::int64_t to, float* m) {
  int peak[2];
  mix::pcm16Peaks(data + 2 * from, static_cast<int>(to - from), peak);
  m[0] = std::max(m[0], static_cast<float>(peak[0]) * mix::kPcm16Scale);
  m[1] = std::max(m[1], static_cast<float>(peak[1]) * mix::kPcm16Scale);
}

// A gain whose product with 2^-15 is exact and keeps every product with a 16-bit sample clear
// of the subnormal range.
// wait-free; called on the audio thread
inline bool foldable(float gain) {
  return gain == 0.0f || std::fabs(gain) >= 0x1p-60f;
}

}  // namespace

// wait-free; called on the audio thread
bool AudioEngine::gather(Group& group, Voice& v, float* dst, int frames, bool& written,
                         bool& ended) {
  if (v.ramp < kRampFrames || frames > v.length - v.pos || frames > v.remaining) return false;
  const float gl = v.gain[0];
  const float gr = v.gain[1];
  const bool pcm16 = v.data16 != nullptr;
  const bool silent = gl == 0.0f && gr == 0.0f;
  if (!silent) {
    if (pcm16 && !(foldable(gl) && foldable(gr))) return false;
    if (group.count == mix::kMaxGroup || (group.count > 0 && group.pcm16 != pcm16))
      flush(group, dst, frames, written);
    const int k = group.count++;
    group.pcm16 = pcm16;
    group.floats[k] = pcm16 ? nullptr : v.data + 2 * v.pos;
    group.pcm[k] = pcm16 ? v.data16 + 2 * v.pos : nullptr;
    group.gains[2 * k] = pcm16 ? gl * mix::kPcm16Scale : gl;
    group.gains[2 * k + 1] = pcm16 ? gr * mix::kPcm16Scale : gr;
    // The peaks: the largest sample of each side over the frames, whole chunks from the table.
    constexpr std::int64_t kChunk = Sound::kPeakChunk;
    const std::int64_t from = v.pos;
    const std::int64_t to = v.pos + frames;
    const std::int64_t a = (from + kChunk - 1) / kChunk * kChunk;
    const std::int64_t b = to / kChunk * kChunk;
    float m[2] = {0.0f, 0.0f};
    const auto scan = [&](std::int64_t x, std::int64_t y) {
      if (pcm16)
        scanPeaks(v.data16, x, y, m);
      else
        scanPeaks(v.data, x, y, m);
    };
    if (a >= b) {
      scan(from, to);
    } else {
      scan(from, a);
      for (std::int64_t c = a / kChunk; c < b / kChunk; ++c) {
        m[0] = std::max(m[0], v.chunkPeaks[2 * c]);
        m[1] = std::max(m[1], v.chunkPeaks[2 * c + 1]);
      }
      scan(b, to);
    }
    v.peak[0] = std::max(v.peak[0], m[0] * std::fabs(gl));
    v.peak[1] = std::max(v.peak[1], m[1] * std::fabs(gr));
  }
  v.rendered = true;
  v.pos += frames;
  if (v.pos == v.length) v.pos = 0;
  v.remaining -= frames;
  ended = v.remaining == 0;
  return true;
}

// wait-free; called on the audio thread
void AudioEngine::flush(Group& group, float* dst, int frames, bool& written) {
  if (group.count == 0) return;
  if (group.pcm16)
    kernels_.addGroup16(dst, group.pcm, group.gains, group.count, frames, !written);
  else
    kernels_.addGroup(dst, group.floats, group.gains, group.count, frames, !written);
  written = true;
  group.count = 0;
}

// wait-free; called on the audio thread
void AudioEngine::publishMeters() {
  for (int i = 0; i < activeCount_; ++i) {
    const int s = active_[i];
    Voice& v = slots_[static_cast<std::size_t>(s)].main;
    Meter& m = meters_[static_cast<std::size_t>(s)];
    m.peak[0].store(v.id != 0 ? v.peak[0] : 0.0f, std::memory_order_relaxed);
    m.peak[1].store(v.id != 0 ? v.peak[1] : 0.0f, std::memory_order_relaxed);
    m.origin.store(v.origin, std::memory_order_relaxed);
    m.voice.store(v.id, std::memory_order_release);
    v.peak[0] = v.peak[1] = 0.0f;
  }
}

}  // namespace orv::audio
