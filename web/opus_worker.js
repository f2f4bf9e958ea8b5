// The sound decoder's worker: runs the page's own Ogg Opus decoder (orvane_opus.wasm, libopus
// through opusfile) off the page's thread. web/opus.js posts it the compiled module once, then
// streams to decode; each comes back as interleaved stereo float at 48 kHz, every frame the
// encoder was given (the pre-skip dropped, the last page trimmed to its granule position).
//
// Protocol: {module} first; then {id, bytes} -> {id, pcm} (its buffer transferred) or
// {id, error}. Under node (the browser test) it exports decodeOpus for a module of its own.
'use strict';

// opusfile's errors, and the decoder's own, as the message names them.
const OPUS_ERRORS = {
  '-3': 'a gap in the stream',
  '-129': 'an internal fault of the decoder',
  '-131': 'a value the decoder cannot take',
  '-132': 'not an Ogg Opus stream',
  '-133': 'a bad Opus header',
  '-134': 'an Opus version the decoder does not know',
  '-135': 'no audio in the stream',
  '-136': 'a bad Opus packet',
  '-137': 'a broken chain of streams',
  '-139': 'a bad timestamp',
  '-200': 'more than two channels',
  '-201': 'longer than two minutes',
  '-202': 'fewer frames than its header promises',
};

// An instance of the decoder's module (a WebAssembly.Module).
function opusInstance(module) {
  const wasm = new WebAssembly.Instance(module, {
    env: { emscripten_notify_memory_growth: () => {} },
    wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error(`decoder exit ${code}`); } },
  }).exports;
  wasm._initialize();
  return wasm;
}

// The frames of one Ogg Opus stream (a Uint8Array) as interleaved stereo float at 48 kHz,
// decoded by `wasm` (an instance's exports); a stream it cannot decode throws with the reason.
function decodeOpus(wasm, bytes) {
  const at = wasm.orv_op_input(bytes.length);
  new Uint8Array(wasm.memory.buffer, at, bytes.length).set(bytes);
  const frames = wasm.orv_op_decode(bytes.length);
  if (frames < 0) throw new Error(OPUS_ERRORS[frames] || `decoder error ${frames}`);
  return new Float32Array(wasm.memory.buffer, wasm.orv_op_output(), frames * 2).slice();
}

if (typeof module === 'object' && module.exports) {
  module.exports = { opusInstance, decodeOpus };
} else {
  let wasm = null;
  self.onmessage = (e) => {
    const m = e.data;
    if (m.module) {
      wasm = opusInstance(m.module);
      return;
    }
    try {
      const pcm = decodeOpus(wasm, new Uint8Array(m.bytes));
      self.postMessage({ id: m.id, pcm }, [pcm.buffer]);
    } catch (err) {
      self.postMessage({ id: m.id, error: err.message || String(err) });
    }
  };
}
