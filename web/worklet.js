// Orvane's audio worklet: the mix rendered in the browser's render quanta, off the page's
// thread, by the engine's own WebAssembly module (orvane_audio.wasm, compiled by the page and
// handed over in the node's options). Loaded by web/orv_audio.js through audioWorklet.addModule.
//
// Through the node's port, from the page:
//   {type: 'sound', name, samples, oneShot}
//       the sounds, in the order the page's bank numbers them: interleaved stereo at 48 kHz,
//       a Float32Array or an Int16Array (read as s / 32768); their buffers are transferred
//   {type: 'start'}      every sound is there: the engine starts
//   {type: 'incoming', gen, first, last, name, samples, oneShot}
//       another pack's sounds while the engine plays, in the same order; taken into the engine
//       one a quantum, after its render (a pack copied at once would hold the audio thread
//       for milliseconds), the first emptying the bank coming in; once the last is in, the
//       reports carry its `gen`
//   {type: 'bank', index}
//       the bank come in registered under `index` for the kSwapBank command that follows
//   {type: 'batches', data: ArrayBuffer}
//       whole batches of the engine's commands as the page's module laid them out, their
//       frames on this context's frame clock (currentFrame)
//   {type: 'capture', frames}   a measurement for the browser test (below)
// and back to the page:
//   {type: 'ready'}
//   {type: 'meters', data, peak, frame, contextFrame, date, late, onsets, onsetFrame, onsetDate,
//    incomingGen, banksFree, banksPrepared, swaps, swapFrame, swapDate, memory}
//       every kMeterQuanta quanta: the changed meters (orv::web::MeterEntry records), the
//       mix's peak since the last report, the frames rendered, the context frame reached and
//       Date.now() then, the batches applied late, and for the last first sound after
//       silence its context frame and the Date.now() of the quantum that sent it out; the
//       `gen` of the last pack come in whole, the bank indexes free (a bit each) and the banks prepared so far, the swaps applied with
//       the last one's context frame and Date.now(), and the engine's memory in bytes
//   {type: 'captured', ...}
//   {type: 'refused', bytes}   a message of batches that were not whole batches, dropped
//   {type: 'refused', bank}    a bank that could not be begun or registered (its index busy)
//   {type: 'tap', data: ArrayBuffer}
//       REC MIX: blocks of the take being recorded, as the engine's tap cut them from the mix
//       (orv::audio::TapBlock records of kTapBlockBytes bytes), every kMeterQuanta quanta
'use strict';

// Quanta between two meter reports: 8 ms at 48 kHz, more often than a frame is drawn.
const kMeterQuanta = 3;
const kCommandBytes = 32;  // sizeof(orv::audio::Command)
const kMeterWords = 7;  // sizeof(orv::web::MeterEntry) / 4
const kTapBlockBytes = 2080;  // sizeof(orv::audio::TapBlock)
const kMaxTapBlocks = 64;  // WorkletEngine::kMaxTapOut

class OrvaneProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const imports = {
      env: { emscripten_notify_memory_growth: () => {} },
      wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error('engine exit ' + code); } },
    };
    this.wasm = new WebAssembly.Instance(options.processorOptions.module, imports).exports;
    this.wasm._initialize();
    this.started = false;
    this.rendering = false;
    this.pending = [];  // batches that came before the first quantum, or found the ring full
    this.quanta = 0;
    this.onsets = 0;
    this.onsetDate = 0;
    this.swaps = 0;
    this.swapDate = 0;
    this.incoming = [];  // another pack's sounds, taken in one a quantum
    this.incomingGen = 0;
    // For the browser test (processorOptions.log): every batch handed to the engine, with the
    // frames rendered before it, from the first on, so that the whole render can be repeated.
    this.log = options.processorOptions.log ? [] : null;
    this.origin = -1;
    // Whatever wants the mix as it leaves the worklet: called after each quantum with the
    // left and right samples and the context frame of the first. Measurement only; a tap must
    // not keep the arrays.
    this.taps = [];
    this.port.onmessage = (e) => this.receive(e.data);
  }

  bytes() { return new Uint8Array(this.wasm.memory.buffer); }
  floats() { return new Float32Array(this.wasm.memory.buffer); }

  receive(m) {
    const w = this.wasm;
    switch (m.type) {
      case 'incoming':
        this.incoming.push(m);
        break;
      case 'sound': {
        const name = utf8(m.name);
        this.bytes().set(name, w.orv_wk_name_buffer(name.length));
        if (m.samples instanceof Int16Array) {
          const at = w.orv_wk_sound_buffer16(m.samples.length / 2);
          new Int16Array(w.memory.buffer).set(m.samples, at / 2);
        } else {
          const at = w.orv_wk_sound_buffer(m.samples.length / 2);
          this.floats().set(m.samples, at / 4);
        }
        w.orv_wk_add_sound(m.oneShot ? 1 : 0);
        break;
      }
      case 'start':
        this.started = w.orv_wk_start() === 1;
        this.port.postMessage({ type: 'ready' });
        break;
      case 'bank':
        if (w.orv_wk_bank_prepare(m.index) !== 1) {
          this.port.postMessage({ type: 'refused', bank: m.index });
        } else if (this.log) {
          this.log.push({ before: w.orv_wk_rendered_frames(), bank: m.index });
        }
        break;
      case 'batches':
        this.pending.push(new Uint8Array(m.data));
        if (this.rendering) this.pushPending();
        break;
      case 'skip':
        // Frames the context stood still for while the page's clock went on: after the
        // batches before it, before those after.
        if (!this.rendering) break;
        this.pending.push({ skip: m.frames });
        this.pushPending();
        break;
      case 'capture':
        this.capture(m.frames);
        break;
      default:
        break;
    }
  }

  // Hands the waiting batches to the engine, oldest first, as far as its ring takes them.
  pushPending() {
    const w = this.wasm;
    while (this.pending.length > 0) {
      const batch = this.pending[0];
      if (batch.skip !== undefined) {
        if (this.log) this.log.push({ before: w.orv_wk_rendered_frames(), skip: batch.skip });
        w.orv_wk_skip(batch.skip);
        this.pending.shift();
        continue;
      }
      const count = batch.length / kCommandBytes;
      // No buffer (0) for a count the engine never takes: refused like a broken batch.
      const at = w.orv_wk_command_buffer(count);
      if (at !== 0) this.bytes().set(batch, at);
      const pushed = at === 0 ? -1 : w.orv_wk_push(count);
      if (pushed === 0) return;  // no room yet: after the next quantum
      this.pending.shift();
      if (pushed < 0) {
        this.port.postMessage({ type: 'refused', bytes: batch.length });
      } else if (this.log) {
        this.log.push({ before: w.orv_wk_rendered_frames(), data: batch.buffer });
      }
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    this.quantum = frames;
    if (!this.started) return true;  // silence until the sounds are in
    const w = this.wasm;
    const at = w.orv_wk_render(currentFrame, frames);
    // Views of the engine's output, made again only when it moved or the memory grew: a
    // quantum allocates nothing here.
    if (at !== this.outAt || !this.outL || this.outL.buffer !== w.memory.buffer ||
        this.outL.length !== frames) {
      this.outAt = at;
      this.outL = new Float32Array(w.memory.buffer, at, frames);
      this.outR = new Float32Array(w.memory.buffer, at + 4 * frames, frames);
    }
    out[0].set(this.outL);
    if (out.length > 1) out[1].set(this.outR);
    for (let i = 0; i < this.taps.length; ++i) this.taps[i](out[0], out[1] || out[0], currentFrame);
    const swaps = w.orv_wk_swaps();
    if (swaps !== this.swaps) {
      this.swaps = swaps;
      this.swapDate = Date.now();
    }
    const onsets = w.orv_wk_onsets();
    if (onsets !== this.onsets) {
      // Date.now() is all a worklet has of the page's clock: whole milliseconds.
      this.onsets = onsets;
      this.onsetDate = Date.now();
    }
    if (!this.rendering) {
      // Engine frame 0 is this quantum's first: batches stamped on the context's clock can
      // be placed now.
      this.rendering = true;
      this.origin = currentFrame;
    }
    if (this.pending.length > 0) this.pushPending();
    if (this.incoming.length > 0) this.takeIncoming();
    if (++this.quanta % kMeterQuanta === 0) this.report();
    return true;
  }

  // One sound of the pack coming in, into the engine's memory.
  takeIncoming() {
    const w = this.wasm;
    const m = this.incoming.shift();
    if (m.first) w.orv_wk_incoming_begin();
    const name = utf8(m.name);
    this.bytes().set(name, w.orv_wk_name_buffer(name.length));
    const at = w.orv_wk_sound_buffer16(m.samples.length / 2);
    new Int16Array(w.memory.buffer).set(m.samples, at / 2);
    w.orv_wk_add_sound(m.oneShot ? 1 : 0);
    if (m.last) this.incomingGen = m.gen;
  }

  report() {
    const w = this.wasm;
    // A take's blocks are copied once, out of the tap's ring, into a buffer the port moves to
    // the page without copying it.
    const blocks = w.orv_wk_tap_ready(kMaxTapBlocks);
    if (blocks > 0) {
      const at = w.orv_wk_tap_blocks();
      const tap = this.bytes().slice(at, at + blocks * kTapBlockBytes);
      w.orv_wk_tap_release(blocks);
      this.port.postMessage({ type: 'tap', data: tap.buffer }, [tap.buffer]);
    }
    const count = w.orv_wk_take_meters();
    const at = w.orv_wk_meter_entries() / 4;
    const data = new Uint32Array(this.wasm.memory.buffer, at * 4, count * kMeterWords).slice();
    this.port.postMessage({
      type: 'meters', data: data.buffer, peak: w.orv_wk_output_peak(),
      frame: w.orv_wk_rendered_frames(), contextFrame: currentFrame + this.quantum,
      date: Date.now(), late: w.orv_wk_late_batches(), onsets: this.onsets,
      onsetFrame: w.orv_wk_onset_frame(), onsetDate: this.onsetDate,
      incomingGen: this.incomingGen, banksFree: w.orv_wk_banks_free(), banksPrepared: w.orv_wk_banks_prepared(),
      swaps: this.swaps, swapFrame: w.orv_wk_swap_frame(), swapDate: this.swapDate,
      memory: w.memory.buffer.byteLength,
    }, [data.buffer]);
  }

  // For the browser test: keeps the next `frames` frames of the mix as they leave, then
  // sends them back with the log of batches (processorOptions.log), so that the test can
  // render the same batches offline from the start and compare.
  capture(frames) {
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    const w = this.wasm;
    let kept = 0;
    let first = -1;
    const tap = (l, r) => {
      if (first < 0) first = w.orv_wk_rendered_frames() - l.length;
      const n = Math.min(l.length, frames - kept);
      left.set(l.subarray(0, n), kept);
      right.set(r.subarray(0, n), kept);
      kept += n;
      if (kept < frames) return;
      this.taps.splice(this.taps.indexOf(tap), 1);
      this.port.postMessage({
        type: 'captured', origin: this.origin, first, left, right, batches: this.log || [],
      });
    };
    this.taps.push(tap);
  }
}

// UTF-8 bytes of a string (the worklet's scope has no TextEncoder).
function utf8(text) {
  const bytes = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c < 0x80) bytes.push(c);
    else if (c < 0x800) bytes.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else bytes.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return new Uint8Array(bytes);
}

registerProcessor('orvane', OrvaneProcessor);
