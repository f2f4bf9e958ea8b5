// The page's side of its Ogg Opus decoder: a few workers (web/opus_worker.js) running the
// decoder's WebAssembly module, so that the pack decodes beside the page's own work and in
// every browser alike, whatever its own decoders read.
//
//   const d = OrvOpus.decoder(module, workerUrl);  // module: orvane_opus.wasm, compiled
//   const pcm = await d.decode(bytes);  // Uint8Array of Ogg Opus -> Float32Array, stereo
//                                       // interleaved at 48 kHz, every frame encoded
//
// decode() rejects with the decoder's reason for a stream it cannot read. Workers start when
// streams wait for them and go when none has waited for a few seconds.
'use strict';

const OrvOpus = (() => {
  const IDLE_MS = 3000;

  function decoder(module, workerUrl, count) {
    const most = count || Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
    const workers = [];  // {worker, jobs: Map id -> {resolve, reject}}
    let nextId = 1;
    let idleTimer = 0;

    function retire() {
      for (const w of workers) w.worker.terminate();
      workers.length = 0;
    }

    function settled(w, id) {
      w.jobs.delete(id);
      if (workers.every((x) => x.jobs.size === 0)) idleTimer = setTimeout(retire, IDLE_MS);
    }

    function start() {
      const w = { worker: new Worker(workerUrl), jobs: new Map() };
      w.worker.onmessage = (e) => {
        const job = w.jobs.get(e.data.id);
        if (!job) return;
        settled(w, e.data.id);
        if (e.data.error) job.reject(new Error(e.data.error));
        else job.resolve(e.data.pcm);
      };
      // A worker that cannot run fails what it was given, and the next streams start anew.
      w.worker.onerror = (e) => {
        e.preventDefault();
        const i = workers.indexOf(w);
        if (i >= 0) workers.splice(i, 1);
        w.worker.terminate();
        for (const job of w.jobs.values()) {
          job.reject(new Error(`the decoder's worker failed: ${e.message || 'no reason given'}`));
        }
        w.jobs.clear();
      };
      w.worker.postMessage({ module });
      workers.push(w);
      return w;
    }

    function decode(bytes) {
      clearTimeout(idleTimer);
      let w = workers.find((x) => x.jobs.size === 0);
      if (!w && workers.length < most) w = start();
      if (!w) w = workers.reduce((a, b) => (b.jobs.size < a.jobs.size ? b : a));
      const id = nextId++;
      // A copy goes to the worker: the caller keeps its bytes.
      const copy = bytes.slice();
      return new Promise((resolve, reject) => {
        w.jobs.set(id, { resolve, reject });
        w.worker.postMessage({ id, bytes: copy.buffer }, [copy.buffer]);
      });
    }

    return { decode, close: retire };
  }

  return { decoder };
})();
