// The page's loader: downloads the app and its sound pack behind a progress bar in bytes,
// decodes the sounds with its own Opus decoder (web/opus.js), starts the app, hands the
// page's life cycle to it, and starts it anew in place after it has ended.
//
// ORVANE_BUILD (written above by the build) lists this build's files with their content
// hashes and sizes, and how each encoded sound is cut back to its exact frames. Every address
// this page asks for carries its file's hash, so no cache can mix two builds.
//
// The decoded sounds, rounded to 16 bits, go to the page's audio (web/orv_audio.js, whose audio
// worklet plays them) before each start of the app, and the app takes them from there; its
// other assets are written into the instance's file system at /assets before its main() runs.
// The decoded pack stays in memory, so a new instance starts without a download. After the
// first start a service worker (sw.js) keeps every file for offline use.
//
// The other packs the app lists are not part of the first load: one is downloaded when the
// app asks for it (fetchPack, below), decoded and staged with the page's audio while the app
// plays on, and the service worker keeps its files once they have come.
'use strict';

const orvane = (() => {
  const BUILD = ORVANE_BUILD;
  const $ = (id) => document.getElementById(id);

  const api = {
    module: null,      // the running instance of the app (emscripten's Module)
    running: false,    // between its first frame and its end
    starts: 0,         // instances started in this page
    timing: {},        // milliseconds since navigation: started, and the last restart's cost
    bytes: { done: 0, total: 0 },
    page: null,        // web/page.js: softKeyboard(up), closed() and offerRecording(file)
    recordings: [],    // REC MIX's takes handed to the user: {name, bytes}
    // The audio context of the running instance, where there is one (web/orv_audio.js makes
    // it when the app opens its sound, and closes it when the app ends).
    audioContext() {
      return self.OrvAudio ? OrvAudio.context() : null;
    },
    // The address of a file of this build, with its content hash: what the page asks for (and
    // the service worker keeps) for every file of the site, e.g. a worklet's module.
    url(rel) {
      return versioned(rel);
    },
    // One Ogg Opus stream (a Uint8Array) decoded by the page's decoder in its workers: a promise
    // of every frame the encoder was given, as interleaved stereo float at 48 kHz.
    async decode(bytes) {
      if (!opus) throw new Error('the decoder is not loaded yet');
      return (await opus).decode(bytes);
    },
    // The decoded sounds (name -> interleaved stereo 16-bit samples at 48 kHz). A promise; the
    // browser test checks them.
    sounds() {
      return sounds;
    },
    // The decoded samples of one sound of the pack (interleaved stereo, 16-bit), or null
    // before the pack is in: what the app renders SAVE LAST with.
    pcm(name) {
      return decodedSounds ? decodedSounds.get(name) || null : null;
    },
    // The session journals kept in this origin's storage (IndexedDB): bytes handed over by
    // the running app, and what the last start found and pruned.
    journal: { bytes: 0, appends: 0, kept: [], pruned: [], error: null },
    // The app's debug state as an object (the browser test reads it).
    state() {
      return api.module && api.module.ccall
        ? JSON.parse(api.module.ccall('orv_debug_state', 'string', [], [])) : null;
    },
  };

  function versioned(rel) {
    const f = BUILD.files[rel];
    if (!f) throw new Error(`${rel}: not part of this build`);
    return `${rel}?v=${f.v}`;
  }

  function setScreen(name) {
    document.body.className = name;
  }

  function fail(error, title) {
    const reason = error && error.message ? error.message : String(error);
    console.error(`orvane: ${reason}`);
    if (title) $('failed-title').textContent = title;
    $('failed-reason').textContent = reason;
    api.running = false;
    setScreen('failed');
  }

  // --- progress ---------------------------------------------------------------------------
  let shownAt = 0;
  function showProgress(force) {
    const now = performance.now();
    if (!force && now - shownAt < 50) return;
    shownAt = now;
    const { done, total } = api.bytes;
    const mb = (n) => (n / 1e6).toFixed(1);
    $('progress').value = total > 0 ? Math.min(1, done / total) : 0;
    $('progress-text').textContent = done < total ? `loading ${mb(done)} of ${mb(total)} MB`
                                                  : 'starting\u2026';
  }

  // --- downloads ----------------------------------------------------------------------------
  let cachePromise = null;
  // This build's cache (the service worker's, once it runs), or null where there is none.
  function buildCache() {
    if (!cachePromise) {
      cachePromise = (self.caches ? caches.open(`orvane-${BUILD.version}`) : Promise.resolve(null))
        .catch(() => null);
    }
    return cachePromise;
  }

  async function sha16(bytes) {
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    return Array.from(new Uint8Array(digest).slice(0, 8), (b) => b.toString(16).padStart(2, '0'))
      .join('');
  }

  // The bytes of one file of the build, counted into the progress as they arrive; a file
  // downloaded here also goes into this build's cache (checked against its hash), so the
  // service worker's install finds it there and the first visit downloads everything once.
  // `count(n)` is told of every n bytes that arrive (the first load's progress by default).
  function countFirstLoad(n) {
    api.bytes.done += n;
    showProgress(false);
  }

  async function download(rel, count = countFirstLoad) {
    const url = versioned(rel);
    const expected = BUILD.files[rel].bytes;
    const cache = await buildCache();
    let response = cache ? await cache.match(url).catch(() => null) : null;
    const fromCache = Boolean(response);
    if (!response) {
      try {
        response = await fetch(url);
      } catch (e) {
        throw new Error(`${rel}: cannot be downloaded (${e.message})`);
      }
      if (!response.ok) throw new Error(`${rel}: HTTP ${response.status}`);
    }
    let bytes;
    if (response.body && response.body.getReader) {
      const reader = response.body.getReader();
      const chunks = [];
      let length = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        length += value.length;
        count(value.length);
      }
      bytes = new Uint8Array(length);
      let at = 0;
      for (const c of chunks) {
        bytes.set(c, at);
        at += c.length;
      }
    } else {
      bytes = new Uint8Array(await response.arrayBuffer());
      count(bytes.length);
    }
    if (bytes.length !== expected) {
      throw new Error(`${rel}: ${bytes.length} bytes arrived, the build has ${expected}`);
    }
    if (cache && !fromCache && self.crypto && crypto.subtle) {
      const type = response.headers.get('Content-Type') || 'application/octet-stream';
      sha16(bytes).then((got) => {
        if (got === BUILD.files[rel].v) {
          return cache.put(url, new Response(bytes, { headers: { 'Content-Type': type } }));
        }
        return null;
      }).catch(() => {});
    }
    return bytes;
  }

  function loadScript(rel) {
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = versioned(rel);
      s.onload = () => {
        api.bytes.done += BUILD.files[rel].bytes;
        showProgress(false);
        resolve();
      };
      s.onerror = () => reject(new Error(`${rel}: cannot be loaded`));
      document.head.appendChild(s);
    });
  }

  // --- sounds -------------------------------------------------------------------------------
  // The decoder (web/opus.js) once its module and script have arrived.
  let opus = null;

  // `frames` frames of `pcm` (interleaved stereo float) from frame `from` as interleaved
  // stereo 16-bit samples (read back as s / 32768), the form in which the engine keeps the
  // pack's sounds: half the memory of float, and far finer than the codec's own error.
  function pcm16(pcm, from, frames) {
    const out = new Int16Array(frames * 2);
    for (let i = 0; i < frames * 2; ++i) {
      const v = Math.round(pcm[from * 2 + i] * 32768);
      out[i] = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
    }
    return out;
  }

  // One sound of a pack, downloaded (or taken from the cache) and decoded: the one place a
  // sound is decoded. `count` as for download(). Its Opus stream decodes to every frame the
  // encoder was given: the sound's own frames lie after the context frames it was given first.
  async function loadSound(sound, count = countFirstLoad) {
    const o = sound.opus;
    const bytes = await download(o.file, count);
    const decoder = await opus;
    let pcm;
    try {
      pcm = await decoder.decode(bytes);
    } catch (e) {
      throw new Error(`${o.file}: ${e.message}`);
    }
    if (pcm.length !== o.total * 2) {
      throw new Error(`${o.file}: decodes to ${pcm.length / 2} frames, not ${o.total}`);
    }
    return pcm16(pcm, o.lead, sound.frames);
  }

  // --- the first load -------------------------------------------------------------------------
  let wasm = null;   // Promise of the compiled module, kept for every instance
  let files = null;  // Promise of a Map: file name under /assets -> bytes
  let sounds = null;  // Promise of a Map: sound name -> its samples (pcm16)
  let decodedSounds = null;  // the same Map once it is there

  // The sound's own module and worklet script: fetched here with the rest, so that they are
  // counted and waiting when the page's audio asks for them at the app's start.
  const AUDIO_FILES = ['orvane_audio.wasm', 'worklet.js'].filter((rel) => BUILD.files[rel]);

  function load() {
    api.bytes.total = ['orvane.js', 'orvane.wasm', ...AUDIO_FILES, 'orvane_opus.wasm',
      'opus.js', ...BUILD.assets.map((a) => `pack/${a}`), ...BUILD.sounds.map((s) => s.opus.file)]
      .reduce((n, rel) => n + BUILD.files[rel].bytes, 0);
    showProgress(true);
    // The app first (it compiles while the pack arrives), then the decoder and the pack.
    wasm = download('orvane.wasm').then((bytes) => WebAssembly.compile(bytes));
    const script = loadScript('orvane.js');
    const audio = Promise.all(AUDIO_FILES.map((rel) => download(rel)));
    opus = Promise.all([download('orvane_opus.wasm').then((b) => WebAssembly.compile(b)),
      loadScript('opus.js')]).then(([m]) => OrvOpus.decoder(m, versioned('opus_worker.js')));
    files = Promise.all(BUILD.assets.map(async (a) => [a, await download(`pack/${a}`)]))
      .then((list) => new Map(list));
    sounds = Promise.all(BUILD.sounds.map(async (s) => [s.name, await loadSound(s)]))
      .then((list) => {
        decodedSounds = new Map(list);
        return decodedSounds;
      });
    return Promise.all([wasm, script, audio, files, sounds]);
  }

  // --- the other packs ------------------------------------------------------------------------
  // A pack chosen in the app while it plays: its files downloaded (or taken from the cache,
  // where an earlier download put them: the service worker keeps them too), its sounds
  // decoded and staged with the page's audio, its other files (the pads' names) written into
  // the running instance's file system. The default pack comes from the first load's decoded
  // sounds. Only the pack playing is held decoded: the staged sounds move to the worklet.
  const packStates = new Map();  // name -> {progress 0..1 (-1 failed), error}

  // The sounds of `pack` (one of BUILD.packs), name -> pcm16; `st.progress` follows the
  // bytes (nine tenths) and the sounds decoded (the rest).
  async function packSounds(pack, st) {
    if (pack === BUILD.packs[0] && sounds) {
      const map = new Map();
      for (const [name, pcm] of await sounds) map.set(name, pcm.slice());
      return map;
    }
    const total = pack.sounds.reduce((n, s) => n + BUILD.files[s.opus.file].bytes, 0);
    let done = 0;
    let decoded = 0;
    const show = () => {
      st.progress = Math.min(0.99, (0.9 * done) / total + (0.1 * decoded) / pack.sounds.length);
    };
    const list = await Promise.all(pack.sounds.map(async (s) => {
      const pcm = await loadSound(s, (n) => { done += n; show(); });
      decoded += 1;
      show();
      return [s.name, pcm];
    }));
    return new Map(list);
  }

  async function getPack(name, folder, st) {
    const pack = BUILD.packs.find((p) => p.name === name);
    if (!pack) throw new Error(`no pack "${name}" in this build`);
    const fs = api.module && api.module.FS;
    if (pack !== BUILD.packs[0]) {
      const files = await Promise.all(pack.assets.map(async (a) =>
        [a, await download(`${pack.dir}/${a}`, () => {})]));
      if (fs && folder) {
        fs.mkdirTree(folder);
        for (const [a, bytes] of files) fs.writeFile(`${folder}/${a}`, bytes);
      }
    }
    return packSounds(pack, st);
  }

  Object.assign(api, {
    // The app asks for pack `name` (its files to go into `folder` of its file system); it
    // follows packProgress(name) and takes the staged sounds at 1.
    fetchPack(name, folder) {
      const st = { progress: 0, error: null };
      packStates.set(name, st);
      const module = api.module;
      getPack(name, folder, st).then((map) => {
        if (packStates.get(name) !== st || api.module !== module) return;  // asked again since
        OrvAudio.stageSounds(map);
        st.progress = 1;
      }).catch((e) => {
        st.error = `pack ${name}: ${e && e.message ? e.message : e}`;
        st.progress = -1;
        console.warn(`orvane: ${st.error}`);
      });
    },
    packProgress(name) {
      const st = packStates.get(name);
      if (!st) return -1;
      // Ready once the worklet has taken every sound in.
      return st.progress === 1 && !OrvAudio.stagedReady() ? 0.99 : st.progress;
    },
    packError(name) {
      const st = packStates.get(name);
      return st && st.error ? st.error : `pack ${name} was not asked for`;
    },
    // The sounds of pack `name` as the page decodes them (name -> pcm16), decoded anew: the
    // browser test renders the worklet's switch with them.
    decodedPack(name) {
      return getPack(name, null, { progress: 0 });
    },
  });

  // --- the session journals ----------------------------------------------------------------
  // The app journals its session into /state of its file system (memory) and hands every run
  // of bytes it writes there to orvJournal() as well, which appends it to the session's
  // record here: one IndexedDB entry per run ([name, n]) and a summary per session (its
  // bytes). Before each start the kept sessions are pruned as the desktop's state folder is
  // (journal/store.h: the newest 50, at most 200 MB together) and the newest five, those the
  // app looks through for one to restore, are written back into /state.
  const JOURNAL_DB = 'orvane-sessions';
  const KEPT_SESSIONS = 50;
  const KEPT_BYTES = 200 * 1024 * 1024;
  const RESTORE_LOOK_BACK = 5;
  let journalDb = null;

  function request(r) {
    return new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  }

  function openJournals() {
    if (!journalDb) {
      journalDb = new Promise((resolve, reject) => {
        if (!self.indexedDB) throw new Error('no IndexedDB');
        const r = indexedDB.open(JOURNAL_DB, 1);
        r.onupgradeneeded = () => {
          r.result.createObjectStore('sessions', { keyPath: 'name' });
          r.result.createObjectStore('runs');
        };
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
    }
    return journalDb;
  }

  const RUNS = (name) => IDBKeyRange.bound([name, 0], [name, Infinity]);

  // The kept sessions after pruning, newest first: [[name, bytes]...] of the newest five.
  async function loadJournals() {
    const db = await openJournals();
    let tx = db.transaction(['sessions', 'runs'], 'readwrite');
    const all = (await request(tx.objectStore('sessions').getAll()))
      .sort((a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0));
    // The session about to start counts, as the running one does on the desktop.
    let count = 1;
    let total = 0;
    const keep = [];
    api.journal.pruned = [];
    for (const s of all) {
      count += 1;
      total += s.bytes;
      if (count <= KEPT_SESSIONS && total <= KEPT_BYTES) {
        keep.push(s);
      } else {
        api.journal.pruned.push(s.name);
        tx.objectStore('sessions').delete(s.name);
        tx.objectStore('runs').delete(RUNS(s.name));
      }
    }
    await new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    api.journal.kept = keep.map((s) => s.name);
    tx = db.transaction('runs', 'readonly');
    const out = [];
    for (const s of keep.slice(0, RESTORE_LOOK_BACK)) {
      const runs = await request(tx.objectStore('runs').getAll(RUNS(s.name)));
      const bytes = new Uint8Array(runs.reduce((n, r) => n + r.length, 0));
      let at = 0;
      for (const r of runs) {
        bytes.set(r, at);
        at += r.length;
      }
      out.push([s.name, bytes]);
    }
    return out;
  }

  // Appends what the app wrote to session `name` (one instance writes one session).
  const runsOf = new Map();
  function keepJournal(name, bytes) {
    api.journal.bytes += bytes.length;
    api.journal.appends += 1;
    const n = runsOf.get(name) || 0;
    runsOf.set(name, n + 1);
    openJournals().then((db) => {
      const tx = db.transaction(['sessions', 'runs'], 'readwrite');
      tx.objectStore('runs').put(bytes, [name, n]);
      const sessions = tx.objectStore('sessions');
      const summary = sessions.get(name);
      summary.onsuccess = () => {
        const s = summary.result || { name, bytes: 0 };
        s.bytes += bytes.length;
        sessions.put(s);
      };
      tx.onerror = () => { api.journal.error = String(tx.error); };
    }).catch((e) => { api.journal.error = String(e); });
  }

  // --- instances of the app -------------------------------------------------------------------
  // A canvas of its own for every instance: nothing the last one set on its canvas remains.
  function freshCanvas() {
    const old = $('canvas');
    const canvas = document.createElement('canvas');
    canvas.id = 'canvas';
    canvas.tabIndex = -1;
    old.replaceWith(canvas);
    return canvas;
  }

  // The stage in layout units that fills this screen: 800 tall and 1280 wide for 16:10 up to
  // 1866 for 21:9, or 1280 wide and up to 960 tall for a tablet's 4:3; past those the stage
  // shows bars. On a phone or tablet the page takes the whole screen at the first touch, so
  // the screen's landscape shape decides there; in a desktop browser, the window's.
  function stageSize() {
    const touch = self.matchMedia && matchMedia('(pointer: coarse)').matches;
    const w = touch ? Math.max(screen.width, screen.height) : innerWidth;
    const h = touch ? Math.min(screen.width, screen.height) : innerHeight;
    if (!(w > 0 && h > 0)) return { width: 1280, height: 800 };
    return { width: Math.min(Math.max(Math.round((800 * w) / h), 1280), 1866),
             height: Math.min(Math.max(Math.round((1280 * h) / w), 800), 960) };
  }

  // `?renderer=gpu` or `?renderer=software` picks how the app draws (as `--renderer` does on
  // the desktop), so both ways can be seen on one machine; otherwise the app decides.
  function rendererArgument() {
    const asked = new URLSearchParams(location.search).get('renderer');
    return asked === 'gpu' || asked === 'software' ? [`--renderer=${asked}`] : [];
  }

  let startedAt = 0;
  async function startApp() {
    startedAt = performance.now();
    const compiled = await wasm;
    const assets = await files;
    // Kept sessions: where the storage fails the app journals this one in memory only.
    const journals = await loadJournals().catch((e) => {
      api.journal.error = String(e);
      return [];
    });
    // The page's audio copies each sound; its copies go to the worklet when the app starts
    // its sound, and the next start hands them over again.
    for (const [name, pcm] of await sounds) OrvAudio.addSound(name, pcm);
    const canvas = freshCanvas();
    const stage = stageSize();
    document.documentElement.style.setProperty('--stage-aspect',
                                               String(stage.width / stage.height));
    api.starts += 1;
    const config = {
      canvas,
      arguments: [`--stage-width=${stage.width}`, `--stage-height=${stage.height}`,
                  ...rendererArgument()],
      print: (text) => console.log(text),
      printErr: (text) => console.error(text),
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled))
          .catch(fail);
        return {};
      },
      preRun: [() => {
        config.FS.mkdir('/assets');
        for (const [name, bytes] of assets) config.FS.writeFile(`/assets/${name}`, bytes);
        config.FS.mkdir('/state');
        for (const [name, bytes] of journals) config.FS.writeFile(`/state/${name}`, bytes);
      }],
      // The app wrote `bytes` to its session's journal `name`.
      orvJournal: keepJournal,
      // Called by the app's first frame, and when its loop has ended.
      orvStarted() {
        api.running = true;
        setScreen('');
        const now = performance.now();
        if (api.starts === 1) api.timing.started = now;
        else api.timing.restartMs = now - startedAt;
        if (api.starts === 1) registerServiceWorker();
      },
      orvClosed() {
        api.running = false;
        setScreen('closed');
        if (api.page) api.page.closed();
        const ctx = api.audioContext();
        if (ctx && ctx.state !== 'closed') ctx.close();
        $('closed').focus({ preventScroll: true });
      },
      // The app wants the soft keyboard up (a field has the keyboard focus) or down.
      orvSoftKeyboard(up) {
        if (api.page) api.page.softKeyboard(up);
      },
      // REC MIX has finished a take: a File of FLAC for the user to keep.
      orvRecording(file) {
        api.recordings.push({ name: file.name, bytes: file.size });
        if (api.page) api.page.offerRecording(file);
      },
      onAbort: (what) => fail(`the app stopped: ${what}`),
    };
    api.module = config;
    self.Module = config;  // the running instance, for the console and the browser test
    setScreen('loading');
    showProgress(true);
    await createOrvane(config);
  }

  function registerServiceWorker() {
    if (!('serviceWorker' in navigator) || !self.isSecureContext) return;
    navigator.serviceWorker.register('sw.js').catch((e) => {
      console.warn(`orvane: no offline copy: ${e.message}`);
    });
  }

  // --- life cycle ---------------------------------------------------------------------------
  // A hidden page is the app's deactivation (the app itself decides what that means); its sound
  // is held meanwhile and goes on when the page is seen again, where the loops would be by
  // then (OrvAudio.release() has the app skip the time it stood still).
  let heldSound = false;
  document.addEventListener('visibilitychange', () => {
    if (!self.OrvAudio) return;
    if (document.hidden) {
      heldSound = OrvAudio.hold();
    } else if (heldSound && api.running) {
      heldSound = false;
      OrvAudio.release();
    }
  });

  // After the app has ended, a tap (or Enter or Space) starts it anew from the pack in memory.
  function playAgain(e) {
    if (document.body.className !== 'closed') return;
    if (e.type === 'keydown' && e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    startApp().catch(fail);
  }
  $('closed').addEventListener('click', playAgain);
  $('closed').addEventListener('keydown', playAgain);

  // What the page cannot do without: the audio worklet plays the sound, and browsers give it
  // (like service workers) only to a secure page, one from https:// or from this machine.
  if (!self.isSecureContext) {
    fail(`Its sound plays in an audio worklet, which browsers allow only on a page from ` +
         `https:// or from localhost, not from ${location.origin}.`,
         'Orvane needs a secure page');
  } else if (typeof AudioWorkletNode === 'undefined' || typeof WebAssembly === 'undefined') {
    fail('it has no audio worklet or no WebAssembly');
  } else {
    load().then(startApp).catch(fail);
  }
  return api;
})();
