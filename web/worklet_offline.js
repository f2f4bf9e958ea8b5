// The page's audio worklet (web/worklet.js) run offline in node, for the browser test: the
// same processor and the same engine module, fed the batches a page's worklet logged, quantum
// for quantum as it was fed them, so that what the page's worklet sent out can be compared
// sample for sample with what the engine renders of the same events. Also reads WAV files as
// the app's sound bank does (16-bit PCM at 48 kHz, mono or stereo).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

// The pack's sounds in the order the app's bank numbers them.
const BANK = [];
for (let n = 1; n <= 30; ++n) BANK.push({ name: `b${n}`, oneShot: false });
for (const name of ['bd', 'stomp', 'voicetag']) BANK.push({ name, oneShot: true });

function readChunk(bytes, id) {
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString('latin1', at, at + 4) === id) return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return null;
}

// Interleaved stereo 16-bit samples of the bytes of a 16-bit 48 kHz WAV file (`what` names
// it in errors), mono read as both sides.
function readWav(bytes, what) {
  const fmt = readChunk(bytes, 'fmt ');
  const data = readChunk(bytes, 'data');
  if (!fmt || !data) throw new Error(`${what}: not a WAV file`);
  const channels = fmt.readUInt16LE(2);
  if (fmt.readUInt16LE(0) !== 1 || fmt.readUInt32LE(4) !== 48000 || fmt.readUInt16LE(14) !== 16 ||
      (channels !== 1 && channels !== 2)) {
    throw new Error(`${what}: not 16-bit PCM at 48 kHz in mono or stereo`);
  }
  const frames = data.length / (2 * channels);
  const out = new Int16Array(2 * frames);
  for (let i = 0; i < frames; ++i) {
    const l = data.readInt16LE(2 * channels * i);
    out[2 * i] = l;
    out[2 * i + 1] = channels === 2 ? data.readInt16LE(2 * channels * i + 2) : l;
  }
  return out;
}

// The worklet's processor class, from web/worklet.js run in a context that stands in for the
// AudioWorkletGlobalScope.
function loadProcessor(webDir) {
  const scope = {
    AudioWorkletProcessor: class {
      constructor() {
        this.port = {
          postMessage(m) {
            if (m && m.type === 'refused') throw new Error(`the worklet refused ${JSON.stringify(m)}`);
          },
        };
      }
    },
    registerProcessor(name, cls) { scope.Processor = cls; },
    currentFrame: 0,
    WebAssembly, Float32Array, Int16Array, Uint8Array, Uint32Array, Math, Date, Error, Array,
  };
  vm.createContext(scope);
  vm.runInContext(fs.readFileSync(path.join(webDir, 'worklet.js'), 'utf8'), scope,
                  { filename: 'worklet.js' });
  return scope;
}

// Renders what a page's worklet rendered: `capture` as its 'captured' message gave it (the
// batches logged from the first quantum on, the context frame of the first quantum, the engine
// frame `first` of the captured stretch and its `left` samples), with `sounds` (name -> the
// interleaved stereo 16-bit samples the page handed to its audio, or the bytes of a WAV file).
// Returns the left samples of the same stretch.
// `banks` (index -> name -> samples, as `sounds`) holds the sounds of every bank the worklet
// registered while it played (a pack switched in): handed over where the log has them.
function renderOffline({ webDir, wasmFile, sounds, capture, banks = new Map(), quantum = 128 }) {
  const scope = loadProcessor(webDir);
  const module = new WebAssembly.Module(fs.readFileSync(wasmFile));
  const proc = new scope.Processor({ processorOptions: { module } });
  const send = (m) => proc.receive(m);
  for (const s of BANK) {
    const given = sounds.get(s.name);
    const samples = given instanceof Int16Array ? given : readWav(given, s.name);
    send({ type: 'sound', name: s.name, samples, oneShot: s.oneShot });
  }
  send({ type: 'start' });
  if (capture.batches.some((b) => b.skip !== undefined)) {
    throw new Error('the worklet skipped frames (its context stood still): not replayed here');
  }
  const byFrame = new Map();
  for (const b of capture.batches) {
    if (!byFrame.has(b.before)) byFrame.set(b.before, []);
    byFrame.get(b.before).push(b);
  }
  // Each bank's sounds come in well before the log registers it (as on the page, they come in
  // beside the render, one a quantum): the first's from the start, the next's after it.
  const registered = capture.batches.filter((b) => b.bank !== undefined).map((b) => b.bank);
  const bringIn = (bank) => {
    if (bank === undefined) return;
    const given = banks.get(bank);
    if (!given) throw new Error(`no sounds for bank ${bank}, which the worklet registered`);
    BANK.forEach((s, i) => {
      send({ type: 'incoming', gen: 1, first: i === 0, last: i === BANK.length - 1, name: s.name,
             samples: given.get(s.name).slice(), oneShot: s.oneShot });
    });
  };
  bringIn(registered.shift());
  const frames = capture.left.length;
  const out = new Float32Array(frames);
  const left = new Float32Array(quantum);
  const right = new Float32Array(quantum);
  for (let rendered = 0; rendered < capture.first + frames; rendered += quantum) {
    scope.currentFrame = capture.origin + rendered;
    proc.process([], [[left, right]]);
    const from = rendered - capture.first;
    for (let i = 0; i < quantum; ++i) {
      if (from + i >= 0 && from + i < frames) out[from + i] = left[i];
    }
    for (const b of byFrame.get(rendered + quantum) || []) {
      if (b.bank === undefined) {
        send({ type: 'batches', data: b.data });
        continue;
      }
      send({ type: 'bank', index: b.bank });
      bringIn(registered.shift());
    }
  }
  return out;
}

module.exports = { BANK, readWav, renderOffline };
