// The worklet module's exports, called by web/worklet.js: one engine per module instance.
#include <emscripten/emscripten.h>

#include "platform/web/worklet/worklet_module.h"

orv::audio::WorkletEngine& orv::web::moduleEngine() {
  static audio::WorkletEngine e;
  return e;
}

namespace {

orv::audio::WorkletEngine& engine() {
  return orv::web::moduleEngine();
}

int meterCount = 0;
float outputPeak = 0;
const orv::audio::MeterEntry* meterEntries = nullptr;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE float* orv_wk_sound_buffer(int frames) {
  return engine().soundBuffer(frames);
}

EMSCRIPTEN_KEEPALIVE std::int16_t* orv_wk_sound_buffer16(int frames) {
  return engine().soundBuffer16(frames);
}

EMSCRIPTEN_KEEPALIVE char* orv_wk_name_buffer(int bytes) {
  return engine().nameBuffer(bytes);
}

EMSCRIPTEN_KEEPALIVE void orv_wk_add_sound(int oneShot) {
  engine().addSound(oneShot != 0);
}

EMSCRIPTEN_KEEPALIVE int orv_wk_start() {
  return engine().start() ? 1 : 0;
}

// Another pack's sounds while the engine plays: 1 when the bank coming in could be begun
// (then filled by orv_wk_add_sound), or moved to `index` and registered for the swap that
// follows, else 0.
EMSCRIPTEN_KEEPALIVE int orv_wk_incoming_begin() {
  return engine().beginIncoming() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int orv_wk_bank_prepare(int index) {
  return engine().prepareBank(index) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE unsigned orv_wk_banks_free() {
  return engine().banksFree();
}

EMSCRIPTEN_KEEPALIVE unsigned orv_wk_banks_prepared() {
  return engine().banksPrepared();
}

EMSCRIPTEN_KEEPALIVE unsigned orv_wk_swaps() {
  return engine().swaps();
}

EMSCRIPTEN_KEEPALIVE double orv_wk_swap_frame() {
  return engine().swapFrame();
}

EMSCRIPTEN_KEEPALIVE orv::audio::Command* orv_wk_command_buffer(int count) {
  return engine().commandBuffer(count);
}

// 1: pushed; 0: not yet (try again after a quantum); -1: refused, not whole batches.
EMSCRIPTEN_KEEPALIVE int orv_wk_push(int count) {
  switch (engine().push(count)) {
    case orv::audio::WorkletEngine::Push::kDone:
      return 1;
    case orv::audio::WorkletEngine::Push::kLater:
      return 0;
    case orv::audio::WorkletEngine::Push::kRefused:
      break;
  }
  return -1;
}

// wait-free; called on the audio thread
EMSCRIPTEN_KEEPALIVE const float* orv_wk_render(double contextFrame, int frames) {
  return engine().render(contextFrame, frames);
}

// Frames the context stood still for: the engine moves on by them unheard.
EMSCRIPTEN_KEEPALIVE void orv_wk_skip(double frames) {
  engine().skip(static_cast<std::int64_t>(frames));
}

// The changed meters: their number; orv_wk_meter_entries() points at them, and
// orv_wk_output_peak() is the mix's largest absolute sample since the last call.
EMSCRIPTEN_KEEPALIVE int orv_wk_take_meters() {
  meterEntries = engine().takeMeters(&meterCount, &outputPeak);
  return meterCount;
}

EMSCRIPTEN_KEEPALIVE float orv_wk_output_peak() {
  return outputPeak;
}

EMSCRIPTEN_KEEPALIVE const orv::audio::MeterEntry* orv_wk_meter_entries() {
  return meterEntries;
}

// REC MIX: how many blocks of the take being recorded are ready (up to `max`), one after
// another from orv_wk_tap_blocks() on, orv::audio::kTapBlockBytes bytes each, in the tap's
// ring; orv_wk_tap_release() gives their room back once they are copied out.
EMSCRIPTEN_KEEPALIVE int orv_wk_tap_ready(int max) {
  return engine().readyTapBlocks(max);
}

EMSCRIPTEN_KEEPALIVE const orv::audio::TapBlock* orv_wk_tap_blocks() {
  return engine().tapBlocks();
}

EMSCRIPTEN_KEEPALIVE void orv_wk_tap_release(int count) {
  engine().releaseTapBlocks(count);
}

EMSCRIPTEN_KEEPALIVE double orv_wk_rendered_frames() {
  return static_cast<double>(engine().renderedFrames());
}

EMSCRIPTEN_KEEPALIVE double orv_wk_late_batches() {
  return static_cast<double>(engine().lateBatches());
}

EMSCRIPTEN_KEEPALIVE unsigned orv_wk_onsets() {
  return engine().onsets();
}

EMSCRIPTEN_KEEPALIVE double orv_wk_onset_frame() {
  return engine().lastOnsetFrame();
}

}  // extern "C"
