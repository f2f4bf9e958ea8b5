// The page's side of Orvane's sound: one AudioContext asking for the lowest latency the
// browser gives, and one AudioWorkletNode (web/worklet.js) in which the engine's own
// WebAssembly module (orvane_audio.wasm) renders the mix, off this thread. The app's module
// drives it (platform/web/web_audio.cpp); nothing here decides what plays.
//
// Sounds: the engine plays what it is handed here, once, before it starts:
//
//   OrvAudio.addSound(name, samples)
//     name     the pack's name for the sound ("b1".."b30", "bd", "stomp", "voicetag")
//     samples  at 48 kHz, one of
//                an AudioBuffer (as decodeAudioData gives; its rate must be 48000),
//                an array of one (mono) or two (left, right) Float32Arrays,
//                one Float32Array of interleaved stereo (L R L R ...),
//                one Int16Array of interleaved stereo 16-bit samples (read as s / 32768)
//     Returns the number of frames. The samples are copied (interleaved) and the copy moves
//     to the worklet when the engine starts; the caller's arrays stay its own.
//
// A page's loader that decodes the pack itself hands every sound over this way before the app
// starts (OrvAudio.soundNames() then lists them); otherwise the app hands over the sounds it
// read from its own files. Either way the worklet numbers them in the order the app's bank
// does, by name.
//
// Another pack while the engine plays: the loader stages its sounds (OrvAudio.stageSounds, a
// Map of name -> interleaved stereo Int16Array, moved to the worklet at once, which takes
// them into its engine one a quantum; OrvAudio.stagedReady() once all are in), and the app
// has them registered as bank `index` (OrvAudio.prepareBank) just before the swap that brings
// them in. Only the last pack staged is held.
'use strict';

var OrvAudio = (function () {
  const SAMPLE_RATE = 48000;
  const sounds = new Map();  // name -> interleaved stereo Float32Array or Int16Array
  let ctx = null;
  let node = null;
  let order = null;  // the app's bank: [{name, oneShot}], in id order
  let started = false;
  let staged = new Map();  // name -> frames of the pack staged for the next bank
  let stageGen = 0;  // of the pack staged last ...
  let inGen = 0;  // ... and of the last the worklet has taken in whole
  // Messages to the worklet sent before it was there: [message, transfer].
  const outbox = [];
  let onMeters = null;
  let onTap = null;
  let onResume = null;
  // Held by hold() and not yet running again after release(): the app's clock reads the
  // context as standing still all that time, whatever its state says meanwhile.
  let held = false;
  let holds = 0;  // hold() and release() so far: a resume that resolves after a new hold
                  // leaves it held

  // The address of one of the site's files: with its content hash where the page's loader
  // knows it (web/loader.js's `orvane`, a global of its script, not of the window), as it is
  // otherwise.
  function url(rel) {
    try {
      return typeof orvane !== 'undefined' && orvane.url ? orvane.url(rel) : rel;
    } catch (_) {
      return rel;
    }
  }

  // The engine's module, compiled once for every start of the app in this page.
  let compiled = null;
  function engineModule() {
    if (!compiled) {
      compiled = fetch(url('orvane_audio.wasm'))
        .then((r) => {
          if (!r.ok) throw new Error(`orvane_audio.wasm: HTTP ${r.status}`);
          return r.arrayBuffer();
        })
        .then((bytes) => WebAssembly.compile(bytes));
      compiled.catch(() => { compiled = null; });
    }
    return compiled;
  }

  function interleaved(samples) {
    let channels = samples;
    if (typeof AudioBuffer !== 'undefined' && samples instanceof AudioBuffer) {
      if (samples.sampleRate !== SAMPLE_RATE) {
        throw new Error(`OrvAudio.addSound: ${samples.sampleRate} Hz, not ${SAMPLE_RATE}`);
      }
      channels = [];
      for (let c = 0; c < Math.min(2, samples.numberOfChannels); ++c) {
        channels.push(samples.getChannelData(c));
      }
    }
    if (samples instanceof Float32Array || samples instanceof Int16Array) {
      if (samples.length % 2 !== 0) throw new Error('OrvAudio.addSound: odd interleaved length');
      return samples.slice();
    }
    if (!Array.isArray(channels) || channels.length < 1 || channels.length > 2) {
      throw new Error('OrvAudio.addSound: samples must be an AudioBuffer, one or two ' +
                      'Float32Arrays, or one interleaved Float32Array');
    }
    const left = channels[0];
    const right = channels[channels.length - 1];
    if (right.length !== left.length) throw new Error('OrvAudio.addSound: channels differ in length');
    const out = new Float32Array(2 * left.length);
    for (let i = 0; i < left.length; ++i) {
      out[2 * i] = left[i];
      out[2 * i + 1] = right[i];
    }
    return out;
  }

  // Once the worklet is there and the app has said what its bank holds: the sounds in the
  // bank's order (moved, not copied), the start, then whatever was published meanwhile.
  function startWhenReady() {
    if (!node || !order || started) return;
    started = true;
    for (const s of order) {
      const samples = sounds.get(s.name) || new Float32Array(0);
      sounds.delete(s.name);
      node.port.postMessage({ type: 'sound', name: s.name, samples, oneShot: s.oneShot },
                            [samples.buffer]);
    }
    node.port.postMessage({ type: 'start' });
    for (const [message, transfer] of outbox.splice(0)) node.port.postMessage(message, transfer);
  }

  function send(message, transfer) {
    if (node && started) node.port.postMessage(message, transfer);
    else outbox.push([message, transfer]);
  }

  return {
    sampleRate: SAMPLE_RATE,

    addSound(name, samples) {
      if (started) throw new Error('OrvAudio.addSound: the engine has started');
      const s = interleaved(samples);
      sounds.set(String(name), s);
      return s.length / 2;
    },
    soundNames() { return Array.from(sounds.keys()); },
    soundFrames(name) { const s = sounds.get(name); return s ? s.length / 2 : -1; },

    // Makes the context (suspended until the page's first gesture resumes it) and loads the
    // worklet.
    open() {
      if (ctx) return;
      // latencyHint 0: the smallest buffer the browser can run (one render quantum where the
      // device allows); 'interactive' gives 10 ms more in Chromium.
      const context = new AudioContext({ latencyHint: 0, sampleRate: SAMPLE_RATE });
      ctx = context;
      Promise.all([engineModule(), context.audioWorklet.addModule(url('worklet.js'))])
        .then(([wasm]) => {
          if (ctx !== context) return;  // closed meanwhile
          node = new AudioWorkletNode(ctx, 'orvane', {
            numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
            processorOptions: { module: wasm },
          });
          node.port.onmessage = (e) => {
            if (e.data.type === 'meters') {
              inGen = e.data.incomingGen;
              if (onMeters) onMeters(e.data);
            }
            if (e.data.type === 'tap' && onTap) onTap(e.data.data);
            if (e.data.type === 'refused') {
              console.error(e.data.bank !== undefined
                ? `orvane: the worklet refused bank ${e.data.bank}` : 'orvane: the worklet refused a batch');
            }
          };
          node.onprocessorerror = (e) => console.error('orvane audio worklet failed', e);
          node.connect(ctx.destination);
          startWhenReady();
        })
        .catch((e) => console.error('orvane: no sound:', e && e.message ? e.message : e));
    },

    // The app's bank, in id order: [{name, oneShot}].
    start(bank) {
      order = bank;
      startWhenReady();
    },

    // One or more whole batches of commands; the buffer is moved to the worklet.
    post(data) {
      send({ type: 'batches', data }, [data]);
    },

    // Another pack's sounds (a Map of name -> interleaved stereo Int16Array, whose buffers
    // move to the worklet), in the order of the app's bank (its names are every pack's).
    stageSounds(map) {
      const names = order ? order.map((s) => s.name) : Array.from(map.keys());
      const list = names.filter((name) => map.has(name));
      stageGen += 1;
      staged = new Map();
      list.forEach((name, i) => {
        const samples = map.get(name);
        staged.set(name, samples.length / 2);
        const oneShot = order ? order.find((s) => s.name === name).oneShot : !/^b\d+$/.test(name);
        send({ type: 'incoming', gen: stageGen, first: i === 0, last: i === list.length - 1,
               name, samples, oneShot }, [samples.buffer]);
      });
    },
    stagedFrames(name) { return staged.has(name) ? staged.get(name) : -1; },
    // Whether the worklet has taken in every sound staged last.
    stagedReady() { return staged.size > 0 && inGen === stageGen; },
    // The staged sounds registered in the worklet as bank `index`, before anything published
    // after this; false, sending nothing, unless every sound of `bank` ([{name, oneShot}], the
    // app's bank) is staged and taken in.
    prepareBank(index, bank) {
      if (!this.stagedReady() || !bank.every((s) => staged.has(s.name))) return false;
      staged = new Map();
      send({ type: 'bank', index });
      return true;
    },

    // Frames the context stood still for (suspended) while the page's clock went on: the
    // engine moves on by them unheard. Nothing before the engine runs.
    skip(frames) {
      if (node && started) node.port.postMessage({ type: 'skip', frames });
    },

    // The page is hidden: the sound is held (the context suspended) until release(). False
    // where there is no running sound to hold.
    hold() {
      // Held still, or seen again a moment ago and not running yet: held on.
      if (!ctx || (!held && ctx.state !== 'running')) return false;
      held = true;
      ++holds;
      ctx.suspend();
      return true;
    },
    // The page is seen again: the app is told first, while the context still stands still
    // (it skips the engine past the time the context stood still before its first quantum
    // back), then the context resumes.
    release() {
      if (!ctx || !held) return;
      if (onResume) onResume();
      const mine = ++holds;
      ctx.resume().then(() => { if (holds === mine) held = false; });
    },
    // Where release() tells the app first.
    setResumeSink(fn) { onResume = fn; },

    setMeterSink(fn) { onMeters = fn; },
    // REC MIX: where the blocks of a take being recorded go (an ArrayBuffer of TapBlocks).
    setTapSink(fn) { onTap = fn; },

    // The context's frame clock: frames rendered so far (they advance only while it runs).
    frames() { return ctx ? ctx.currentTime * ctx.sampleRate : 0; },
    running() { return !!ctx && !held && ctx.state === 'running'; },
    context() { return ctx; },
    // Extra time from a sample leaving the worklet to its sound: the context's own buffer
    // and the output device's.
    outputDelayMs() {
      if (!ctx) return 0;
      return 1000 * ((ctx.baseLatency || 0) + (ctx.outputLatency || 0));
    },

    // Ends the sound: the context closes and everything here is as before open(), sounds
    // included (a new start hands them over again).
    close() {
      if (ctx && ctx.state !== 'closed') ctx.close();
      ctx = null;
      node = null;
      order = null;
      started = false;
      held = false;
      ++holds;
      outbox.length = 0;
      sounds.clear();
      staged = new Map();
    },
  };
})();
