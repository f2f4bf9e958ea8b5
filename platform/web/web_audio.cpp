#include "platform/web/web_audio.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/worklet_engine.h"

// The page's OrvAudio (web/orv_audio.js), each call made only when the page has it. The
// JavaScript is kept out of clang-format, which would take it for C++.
// clang-format off
EM_JS(int, orv_audio_present, (), {
  return typeof OrvAudio !== 'undefined' ? 1 : 0;
});

// Frames of the sound the page's audio holds under `name`, -1 where it holds none.
EM_JS(double, orv_audio_sound_frames, (const char* name), {
  return OrvAudio.soundFrames(UTF8ToString(name));
});

// Hands a sound's interleaved samples (16-bit or float) to the page's audio, which copies
// them out of this module's memory.
EM_JS(void, orv_audio_add_sound, (const char* name, const void* data, int samples, int pcm16), {
  var from = pcm16 ? HEAP16.subarray(data >> 1, (data >> 1) + samples)
                   : HEAPF32.subarray(data >> 2, (data >> 2) + samples);
  OrvAudio.addSound(UTF8ToString(name), from);
});

// Opens the context and the worklet; the worklet's reports come back into this module (the
// blocks of a take being recorded, into web_recording.cpp's relay).
EM_JS(void, orv_audio_open, (), {
  OrvAudio.open();
  OrvAudio.setMeterSink(function (m) {
    var words = new Uint32Array(m.data);
    var at = Module['_orv_web_audio_inbox'](words.length);
    if (!at) return;
    HEAPU32.set(words, at >> 2);
    Module['_orv_web_audio_meters'](words.length / 7, m.peak, m.frame, m.late);
    Module['_orv_web_audio_banks'](m.banksFree, m.banksPrepared);
  });
  OrvAudio.setResumeSink(function () { Module['_orv_web_audio_resumes'](); });
});

// The bank in id order, one "name TAB flag" line per sound.
EM_JS(void, orv_audio_start, (const char* bank), {
  var lines = UTF8ToString(bank).split('\n').filter(function (l) { return l.length > 0; });
  OrvAudio.start(lines.map(function (l) {
    var tab = l.lastIndexOf('\t');
    return { name: l.slice(0, tab), oneShot: l.slice(tab + 1) === '1' };
  }));
});

// Frames of the sound the page's audio staged under `name` for the next bank, -1 for none.
EM_JS(double, orv_audio_staged_frames, (const char* name), {
  return OrvAudio.stagedFrames(UTF8ToString(name));
});

// The staged sounds to the worklet as bank `index`, in the bank's order (lines as for start).
EM_JS(int, orv_audio_prepare_bank, (int index, const char* bank), {
  var lines = UTF8ToString(bank).split('\n').filter(function (l) { return l.length > 0; });
  return OrvAudio.prepareBank(index, lines.map(function (l) {
    var tab = l.lastIndexOf('\t');
    return { name: l.slice(0, tab), oneShot: l.slice(tab + 1) === '1' };
  })) ? 1 : 0;
});

EM_JS(void, orv_audio_post, (const void* data, int bytes), {
  OrvAudio.post(HEAPU8.slice(data, data + bytes).buffer);
});

EM_JS(double, orv_audio_frames, (), { return OrvAudio.frames(); });
EM_JS(int, orv_audio_running, (), { return OrvAudio.running() ? 1 : 0; });
EM_JS(void, orv_audio_skip, (double frames), { OrvAudio.skip(frames); });
EM_JS(double, orv_audio_output_delay_ms, (), { return OrvAudio.outputDelayMs(); });
EM_JS(void, orv_audio_close, (), { OrvAudio.close(); });
// clang-format on

namespace orv::web {
namespace {

using audio::AudioEngine;
using audio::Command;
using audio::kMeterWords;
using audio::Sound;

// Frames in a render quantum.
constexpr double kQuantumFrames = 128;

// The one output the page's glue reports to.
WebAudioOutput* gOutput = nullptr;

}  // namespace

WebAudioOutput::WebAudioOutput(audio::SoundBank&& taken, const Clock& clock)
    : pageMinusLoopMs_(emscripten_get_now() - clock()),
      inbox_(kMeterWords * AudioEngine::kSlots),
      meterVoice_(AudioEngine::kSlots),
      ended_(AudioEngine::kSlots),
      peaks_(2 * AudioEngine::kSlots),
      origins_(AudioEngine::kSlots) {
  // The samples go to the page's audio and are let go here: the page's memory holds one copy.
  const audio::SoundBank sounds = std::move(taken);
  const bool page = orv_audio_present() != 0;
  for (int id = 0; id < sounds.size(); ++id) {
    const Sound& s = sounds.sound(id);
    const double held = page ? orv_audio_sound_frames(s.name.c_str()) : -1;
    if (page && held < 0) {
      const auto samples = static_cast<int>(2 * s.frames());
      if (s.pcm16() != nullptr)
        orv_audio_add_sound(s.name.c_str(), s.pcm16(), samples, 1);
      else
        orv_audio_add_sound(s.name.c_str(), s.floats(), samples, 0);
    }
    // Here only the names and lengths are needed: which sound an id is, whether it is a
    // one-shot, and how long it plays (where the beat stands in a loop).
    bank_.add(s.name, std::vector<std::int16_t>{}, s.oneShot);
    frames_.push_back(s.frames() > 0 || held < 0 ? s.frames() : static_cast<std::int64_t>(held));
  }
}

WebAudioOutput::~WebAudioOutput() {
  // Closing hands the page its last words (strings built on the way): nothing of that may
  // leave a destructor.
  try {
    close();
  } catch (...) {
  }
}

namespace {

// The bank in id order, one "name TAB flag" line per sound, as the page's glue takes it.
std::string bankLines(const audio::SoundBank& bank) {
  std::string list;
  for (int id = 0; id < bank.size(); ++id) {
    list += bank.sound(id).name;
    list += bank.sound(id).oneShot ? "\t1\n" : "\t0\n";
  }
  return list;
}

}  // namespace

bool WebAudioOutput::prepareSwap(int index, const audio::SoundBank& bank) {
  if (!open_ || index < 0 || index >= AudioEngine::kBankSlots || !bankFree(index)) return false;
  std::vector<std::int64_t> frames;
  for (int id = 0; id < bank.size(); ++id) {
    const double held = orv_audio_staged_frames(bank.sound(id).name.c_str());
    if (held < 0) return false;
    frames.push_back(static_cast<std::int64_t>(held));
  }
  if (orv_audio_prepare_bank(index, bankLines(bank).c_str()) == 0) return false;
  ++banksPrepared_;
  eventBank_ = &bank;
  frames_ = std::move(frames);
  return true;
}

bool WebAudioOutput::bankFree(int index) const {
  return index >= 0 && index < AudioEngine::kBankSlots && banksRegistered_ == banksPrepared_ &&
         (banksFree_ >> index & 1u) != 0;
}

bool WebAudioOutput::open() {
  if (open_) return true;
  if (orv_audio_present() == 0) {
    std::fprintf(stderr, "orvane: running without sound: the page has no OrvAudio\n");
    return false;
  }
  gOutput = this;
  orv_audio_open();
  orv_audio_start(bankLines(bank_).c_str());
  open_ = true;
  return true;
}

void WebAudioOutput::close() {
  if (beforeClose_) {
    auto fn = std::move(beforeClose_);
    beforeClose_ = nullptr;
    fn();
  }
  if (!open_) return;
  orv_audio_close();
  open_ = false;
  if (gOutput == this) gOutput = nullptr;
}

bool WebAudioOutput::pushBatch(const Command* commands, std::size_t count) {
  // The page's thread posts it to the worklet at once; the worklet's own ring takes it there.
  if (open_) orv_audio_post(commands, static_cast<int>(count * sizeof(Command)));
  return true;
}

std::uint32_t WebAudioOutput::endedVoice(int slot) const {
  return ended_[static_cast<std::size_t>(slot)];
}

float WebAudioOutput::peak(int slot, std::uint32_t voice, bool right) const {
  const auto s = static_cast<std::size_t>(slot);
  if (voice == 0 || meterVoice_[s] != voice) return 0.0f;
  return peaks_[2 * s + (right ? 1 : 0)];
}

bool WebAudioOutput::origin(int slot, std::uint32_t voice, std::int64_t* frame) const {
  const auto s = static_cast<std::size_t>(slot);
  if (voice == 0 || meterVoice_[s] != voice) return false;
  *frame = origins_[s];
  return true;
}

std::uint32_t* WebAudioOutput::inbox(int words) {
  if (static_cast<std::size_t>(words) > inbox_.size())
    inbox_.resize(static_cast<std::size_t>(words));
  return inbox_.data();
}

void WebAudioOutput::applyMeters(const std::uint32_t* words, int count, float outputPeak,
                                 double renderedFrames, double late) {
  for (int i = 0; i < count; ++i) {
    audio::MeterEntry e;
    std::memcpy(&e, words + kMeterWords * i, sizeof e);
    if (e.slot >= meterVoice_.size()) continue;
    meterVoice_[e.slot] = e.voice;
    ended_[e.slot] = e.ended;
    peaks_[2 * e.slot] = e.peak[0];
    peaks_[2 * e.slot + 1] = e.peak[1];
    origins_[e.slot] = e.origin();
  }
  outputPeak_ = outputPeak;
  rendered_ = renderedFrames;
  late_ = late;
}

void WebAudioOutput::observe() {
  clock_.observe(emscripten_get_now(), orv_audio_frames(), open_ && orv_audio_running() != 0);
}

void WebAudioOutput::updateMapping() {
  std::int64_t skip = 0;
  clock_.update(latencyMs_, emscripten_get_now(), orv_audio_frames(),
                open_ && orv_audio_running() != 0, &skip);
  // The context stood still while the page's clock went on: the engine moves on by as much,
  // unheard, so that the loops keep the phase of the app's clock.
  if (skip > 0) orv_audio_skip(static_cast<double>(skip));
  const std::int64_t offset = clock_.mapping().offset();
  if (offsetHistory_.empty() || offsetHistory_.back() != offset) {
    if (offsetHistory_.size() == kOffsetHistory) offsetHistory_.pop_front();
    offsetHistory_.push_back(offset);
  }
}

std::int64_t WebAudioOutput::frameFor(double eventTimeMs) {
  updateMapping();
  return clock_.mapping().frameFor(eventTimeMs + pageMinusLoopMs_);
}

void WebAudioOutput::beforeResume() {
  if (!open_) return;
  updateMapping();
  clock_.resumes();
}

double WebAudioOutput::inputToSoundMs() const {
  return latencyMs_ + (AudioEngine::kOutputDelay + kQuantumFrames) / kFramesPerMs +
         (open_ ? orv_audio_output_delay_ms() : 0);
}

std::int64_t WebAudioOutput::heardFrame(double eventTimeMs) {
  return frameFor(eventTimeMs) - std::llround(inputToSoundMs() * kFramesPerMs);
}

std::int64_t WebAudioOutput::loopPhase() const {
  constexpr std::int64_t kLoop = audio::kPackLoopFrames;
  const auto slots = std::min<std::size_t>(meterVoice_.size(), AudioEngine::kLoopSlots);
  for (std::size_t s = 0; s < slots; ++s)
    if (meterVoice_[s] != 0) return ((origins_[s] - offset()) % kLoop + kLoop) % kLoop;
  return -1;
}

std::string WebAudioOutput::describe() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "audio: audio worklet, %d Hz float stereo, render quantum %.0f frames, latency "
                "%.1f ms, look-ahead %.2f ms, context and device buffers %.1f ms, input to sound "
                "%.1f ms%s",
                kSampleRate, kQuantumFrames, latencyMs_, AudioEngine::kOutputDelay / kFramesPerMs,
                open_ ? orv_audio_output_delay_ms() : 0, inputToSoundMs(),
                open_ ? "" : " (no sound)");
  return text;
}

}  // namespace orv::web

extern "C" {

// The page's glue hands the worklet's reports over through these two.
EMSCRIPTEN_KEEPALIVE std::uint32_t* orv_web_audio_inbox(int words) {
  using orv::web::gOutput;
  return gOutput != nullptr ? gOutput->inbox(words) : nullptr;
}

EMSCRIPTEN_KEEPALIVE void orv_web_audio_meters(int count, float outputPeak, double renderedFrames,
                                               double late) {
  using orv::web::gOutput;
  if (gOutput != nullptr)
    gOutput->applyMeters(gOutput->inbox(0), count, outputPeak, renderedFrames, late);
}

EMSCRIPTEN_KEEPALIVE void orv_web_audio_banks(double freeIndexes, double prepared) {
  using orv::web::gOutput;
  if (gOutput != nullptr)
    gOutput->applyBanks(static_cast<std::uint32_t>(freeIndexes),
                        static_cast<std::uint32_t>(prepared));
}

// ... and tells it that a context held while the page was hidden is about to run again.
EMSCRIPTEN_KEEPALIVE void orv_web_audio_resumes() {
  using orv::web::gOutput;
  if (gOutput != nullptr) gOutput->beforeResume();
}

}  // extern "C"
