// What the browser test (browser_test.js) and the browser benchmark (browser_bench.js) share:
// a server for the built site, Debian's chromium through playwright-core, pages instrumented
// before their own scripts run, and ways to wait for the app's states and to touch its
// controls the way a finger does. Every wait here is for a state, never a timing bound: the
// deadlines are generous, for a machine busy with other work. A case waits with these, never
// with page.waitForTimeout(): for the app's state waitState(), for what the page reports
// until(), for frames drawn waitFrames() (or the page's own, pageFrames()), for sound played
// waitRendered() (frames the worklet rendered, however slowly), for a capture that must begin
// before a tap startCapture(), for service workers workerVersions().
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { createServer } = require('./server.js');

// How long any wait for a state may take before the case gives up: long enough for a page
// on a machine saturated by other work, so that it marks a fault, not a slow machine.
const WAIT_MS = 30000;
// How long a page may take to start.
const START_MS = 60000;
// The stage is 800 units tall and 1280 (16:10) to 1866 (21:9) wide, as wide as the screen, or
// 1280 wide and 800 to 960 (4:3) tall, as tall as the screen.
const STAGE_H = 800;
function stageWidthFor(w, h) {
  return Math.min(Math.max(Math.round((STAGE_H * w) / h), 1280), 1866);
}
function stageHeightFor(w, h) {
  return Math.min(Math.max(Math.round((1280 * h) / w), STAGE_H), 960);
}
// The app hides its intro picture and deactivation starts to end it this long after launch.
const INTRO_MS = 4500;
const DEACTIVATION_ARMED_MS = 12000;
// Frames: 48 per millisecond; the song generator's clock ticks once a loop (3750 ms).
const FRAMES_PER_MS = 48;
const TICK_FRAMES = 180000;
// A phone held in landscape, in CSS px.
const PHONE = { width: 844, height: 390 };
// A slow link: 10 Mbit/s with 100 ms latency.
const SLOW_LINK = {
  offline: false, latency: 100, downloadThroughput: 10e6 / 8, uploadThroughput: 10e6 / 8,
};

async function serve(dir) {
  const server = createServer(dir);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.base = `http://127.0.0.1:${server.address().port}`;
  return server;
}

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch (_) { /* next */ }
  }
  throw new Error('no chromium on PATH');
}

// Runs in the page before its own scripts: reports what the test must see without asking the
// page (an evaluate from the test counts as a user gesture and would start the sound itself):
// the body's screen class, the loading screen's progress text and the audio context's states;
// counts every script processor made (there must be none) and every audio worklet node; keeps
// the worklet's reports (the mix's loudest sample, the first sounds after silence), the
// touches' time stamps, every window.open (unless `options.realOpen`: then links really open)
// and every breach of the page's Content-Security-Policy, for later reads. The worklet is
// asked to log its batches (processorOptions.log) so that its render can be repeated offline.
function instrument(options) {
  const orv = { peak: 0, reports: 0, last: null, messages: [], worklets: 0, scriptProcessors: 0,
                node: null, context: null, touches: [], reportLog: null, opened: [], csp: [] };
  window.__orv = orv;
  document.addEventListener('securitypolicyviolation', (e) => {
    orv.csp.push(`${e.violatedDirective} ${e.blockedURI}`);
    console.log(`orv-test:csp:${e.violatedDirective} ${e.blockedURI}`);
  });
  const RealContext = window.AudioContext;
  window.AudioContext = function (...args) {
    const ctx = new RealContext(...args);
    orv.context = ctx;
    console.log('orv-test:audio:' + ctx.state);
    ctx.addEventListener('statechange', () => console.log('orv-test:audio:' + ctx.state));
    return ctx;
  };
  const makeProcessor = BaseAudioContext.prototype.createScriptProcessor;
  BaseAudioContext.prototype.createScriptProcessor = function (...a) {
    orv.scriptProcessors++;
    return makeProcessor.apply(this, a);
  };
  const RealProcessor = window.ScriptProcessorNode;
  window.ScriptProcessorNode = function (...a) {
    orv.scriptProcessors++;
    return new RealProcessor(...a);
  };
  const RealNode = window.AudioWorkletNode;
  window.AudioWorkletNode = function (ctx, name, nodeOptions) {
    const o = Object.assign({}, nodeOptions);
    o.processorOptions = Object.assign({}, o.processorOptions, { log: true });
    const node = new RealNode(ctx, name, o);
    orv.worklets++;
    orv.node = node;
    node.port.addEventListener('message', (e) => {
      const m = e.data;
      if (m.type !== 'meters') {
        orv.messages.push(m);
        return;
      }
      orv.peak = Math.max(orv.peak, m.peak);
      orv.reports++;
      orv.last = m;
      if (orv.reportLog) orv.reportLog.push({ date: m.date, contextFrame: m.contextFrame });
    });
    return node;
  };
  window.addEventListener('touchstart', (e) => orv.touches.push([e.timeStamp, performance.now()]),
                          true);
  // A hidden page gets no animation frames: while setHidden() has it hidden, the frames asked
  // for wait for its return.
  const realFrame = window.requestAnimationFrame.bind(window);
  orv.heldFrames = null;
  orv.showFrames = () => {
    const held = orv.heldFrames || [];
    orv.heldFrames = null;
    for (const fn of held) realFrame(fn);
  };
  window.requestAnimationFrame = (fn) => {
    if (!orv.heldFrames) return realFrame(fn);
    orv.heldFrames.push(fn);
    return 0;
  };
  if (!(options && options.realOpen)) {
    window.open = (url, target, features) => {
      orv.opened.push([String(url), String(target), String(features)]);
      return null;
    };
  }
  new MutationObserver(() => console.log('orv-test:screen:' + (document.body.className || 'app')))
    .observe(document, { attributes: true, subtree: true, attributeFilter: ['class'] });
  document.addEventListener('DOMContentLoaded', () => {
    const text = document.getElementById('progress-text');
    if (!text) return;
    new MutationObserver(() => console.log('orv-test:progress:' + text.textContent))
      .observe(text, { childList: true, characterData: true, subtree: true });
  });
}

// The browser and the server pages open on (set by the caller's set-up).
const shared = { browser: null, base: null };

// A page of its own context (cache, storage and service workers of its own) on `options.base`
// (the shared server by default), at `options.path`, in `options.browser` (the shared one by
// default); `options.contextOptions` add to or replace the context's options (a phone's).
async function openPage(viewport, options = {}) {
  const browser = options.browser || shared.browser;
  const context = await browser.newContext({ hasTouch: true, viewport, deviceScaleFactor: 1,
                                             ...options.contextOptions });
  const page = await context.newPage();
  const log = { errors: [], audio: [], screen: [], progress: [], csp: [] };
  page.on('pageerror', (e) => log.errors.push('page error: ' + e.message));
  page.on('console', (m) => {
    const text = m.text();
    if (m.type() === 'error') log.errors.push('console error: ' + text);
    if (text.startsWith('orv-test:audio:')) log.audio.push(text.slice(15));
    if (text.startsWith('orv-test:screen:')) log.screen.push(text.slice(16));
    if (text.startsWith('orv-test:progress:')) log.progress.push(text.slice(18));
    if (text.startsWith('orv-test:csp:')) {
      log.csp.push(text.slice(13));
      log.errors.push('Content-Security-Policy breach: ' + text.slice(13));
    }
  });
  await page.addInitScript(instrument, { realOpen: Boolean(options.realOpen) });
  if (options.beforeLoad) await options.beforeLoad(context, page);
  const started = Date.now();
  await page.goto((options.base || shared.base) + (options.path || '/index.html'));
  return { context, page, log, started };
}

// A first visit on a slow link (SLOW_LINK) at a phone's size, as openPage() opens it, with
// what it transfers counted as it comes: `transferred.bytes` and `transferred.requests`.
async function openOnSlowLink() {
  const transferred = { bytes: 0, requests: 0 };
  const opened = await openPage(PHONE, {
    path: '/',
    beforeLoad: async (ctx, p) => {
      const cdp = await ctx.newCDPSession(p);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', SLOW_LINK);
      cdp.on('Network.loadingFinished', (e) => {
        transferred.bytes += e.encodedDataLength;
        transferred.requests += 1;
      });
    },
  });
  return { ...opened, transferred };
}

// Waits for `predicate(log)` without touching the page.
async function until(log, predicate, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  while (!predicate(log)) {
    if (Date.now() > end) {
      throw new Error(`timed out after ${ms} ms waiting for ${what} ` +
                      `(screens ${log.screen}, errors ${log.errors.join('; ') || 'none'})`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function state(page) {
  return JSON.parse(await page.evaluate(() => Module.ccall('orv_debug_state', 'string', [], [])));
}

// Waits for the app's state (orv_debug_state) to satisfy `predicate`, and returns it.
async function waitState(page, predicate, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const s = await state(page);
    if (predicate(s)) return s;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await page.waitForTimeout(50);
  }
}

// Waits until the app has drawn `count` more frames: what it shows now has been drawn, and
// what it does within a frame has been done.
async function waitFrames(page, count = 2) {
  const from = (await state(page)).frames;
  return waitState(page, (s) => s.frames >= from + count, `${count} more frames drawn`);
}

// Waits for `count` of the page's own animation frames: the app, if it still ran, would have
// drawn in them.
async function pageFrames(page, count = 3) {
  await page.evaluate((n) => new Promise((resolve) => {
    const next = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
    next(n);
  }), count);
}

// The frames the worklet's engine has rendered, by its last report (0 before the first).
function renderedFrames(page) {
  return page.evaluate(() => (window.__orv.last ? window.__orv.last.frame : 0));
}

// Waits until the worklet has rendered `frames` more frames: the sound has played that long,
// however long the machine took to render it.
async function waitRendered(page, frames, what = `${frames} more frames rendered`) {
  const from = await renderedFrames(page);
  await page.waitForFunction((want) => window.__orv.last && window.__orv.last.frame >= want,
    from + frames, { timeout: WAIT_MS + frames / FRAMES_PER_MS, polling: 20 })
    .catch((e) => { throw new Error(`${what}: ${e.message}`); });
}

// Where a control's centre lies on the page: the canvas is the stage, scaled.
async function pagePoint(page, control) {
  const box = await page.locator('#canvas').boundingBox();
  const s = await state(page);
  const c = s.controls[control];
  assert.ok(c, `no control ${control}`);
  return {
    x: box.x + ((c.x + c.w / 2) * box.width) / s.stage.w,
    y: box.y + ((c.y + c.h / 2) * box.height) / s.stage.h,
  };
}

async function tap(page, control) {
  const p = await pagePoint(page, control);
  await page.touchscreen.tap(p.x, p.y);
}

// The loudest sample of the mix leaving the worklet over the next `ms` milliseconds.
async function peakOver(page, ms) {
  await page.evaluate(() => { window.__orv.peak = 0; window.__orv.reports = 0; });
  await page.waitForTimeout(ms);
  return page.evaluate(() => ({ peak: window.__orv.peak, reports: window.__orv.reports }));
}

// Waits for the mix leaving the worklet to sound (`loud`) or to be silent over a stretch.
async function waitSound(page, loud, what) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const { peak, reports } = await peakOver(page, 150);
    if (reports > 0 && (loud ? peak > 0.01 : peak === 0)) return;
    if (Date.now() > end) throw new Error(`${what}: peak ${peak} over ${reports} reports`);
  }
}

// Starts a page's sound with a touch where no control reacts, and waits for the intro to go.
async function startSound(page, log) {
  await page.touchscreen.tap(5, 5);
  await until(log, (l) => l.audio.includes('running'), 'the audio context to run');
  await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
}

// Asks the worklet for its next `frames` frames as they leave it; once this returns, what
// reaches the worklet after (a batch of a tap, say) is handled after the capture has begun.
// `result()` waits for them and brings them over with every batch the worklet was handed from
// the first on.
async function startCapture(page, frames) {
  await page.evaluate((n) => {
    const orv = window.__orv;
    orv.messages = orv.messages.filter((m) => m.type !== 'captured');
    orv.node.port.postMessage({ type: 'capture', frames: n });
  }, frames);
  return { result: () => capturedOf(page, frames) };
}

// The worklet's next `frames` frames as they leave it, with every batch it was handed from
// the first on (and every bank it registered, {before, bank}).
async function captureWorklet(page, frames) {
  return (await startCapture(page, frames)).result();
}

// The capture startCapture() asked for, brought over as base64 (typed arrays do not cross
// playwright's boundary).
async function capturedOf(page, frames) {
  await page.waitForFunction(() => window.__orv.messages.some((x) => x.type === 'captured'),
    null, { timeout: WAIT_MS + frames / FRAMES_PER_MS, polling: 20 })
    .catch((e) => { throw new Error(`the worklet's capture of ${frames} frames: ${e.message}`); });
  const wire = await page.evaluate(() => {
    const m = window.__orv.messages.find((x) => x.type === 'captured');
    const b64 = (buffer) => {
      const bytes = new Uint8Array(buffer);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    return { origin: m.origin, first: m.first, left: b64(m.left.buffer),
             batches: m.batches.map((b) => (b.data ? { before: b.before, data: b64(b.data) }
                                                   : Object.assign({}, b))) };
  });
  const buffer = (text) => {
    const b = Buffer.from(text, 'base64');
    return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
  };
  return { origin: wire.origin, first: wire.first, left: new Float32Array(buffer(wire.left)),
           batches: wire.batches.map((b) => (b.data ? { before: b.before, data: buffer(b.data) }
                                                      : b)) };
}

// The commands of a logged batch (orv::audio::Command, 32 bytes each).
const COMMAND_KINDS = ['batch', 'start', 'set', 'stop'];
function commandsOf(data) {
  const v = new DataView(data);
  const out = [];
  for (let at = 0; at + 32 <= data.byteLength; at += 32) {
    out.push({ kind: COMMAND_KINDS[v.getUint8(at)] || 'other', slot: v.getUint16(at + 2, true),
               voice: v.getUint32(at + 4, true), sound: v.getInt32(at + 8, true),
               left: v.getFloat32(at + 16, true), frame: Number(v.getBigInt64(at + 24, true)) });
  }
  return out;
}

// How far Date.now() (all a worklet has of the clock) stands ahead of the page's
// performance.now(), taken on the edge of a Date.now() millisecond.
async function dateOffset(page) {
  return page.evaluate(() => {
    const d0 = Date.now();
    let d;
    let t;
    do { t = performance.now(); d = Date.now(); } while (d === d0);
    return d - t;
  });
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

// Hides or shows the page as the browser would when the user switches away and back: hidden,
// it gets no animation frames (their callbacks run once it is seen again). The page's clock
// (performance.now()) just before and just after its handlers ran, and the frames the engine
// had been told to skip in all right after them (before any frame or timer could run).
function setHidden(page, hidden) {
  return page.evaluate((h) => {
    const orv = window.__orv;
    if (h && !orv.heldFrames) orv.heldFrames = [];
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState',
      { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    const before = performance.now();
    document.dispatchEvent(new Event('visibilitychange'));
    const after = performance.now();
    const app = JSON.parse(Module.ccall('orv_debug_state', 'string', [], []));
    if (!h) orv.showFrames();
    return { before, after, skipped: app.audio ? app.audio.skipped : 0 };
  }, hidden);
}

// The service workers of a context, by version id, as the ServiceWorker domain of `cdp` (a
// session on any page of it) reports them, and `until(predicate, what)`: the first version
// that satisfies `predicate`, waited for on the domain's reports.
async function workerVersions(cdp) {
  const versions = new Map();
  const changed = [];
  cdp.on('ServiceWorker.workerVersionUpdated', ({ versions: list }) => {
    for (const v of list) versions.set(v.versionId, v);
    for (const fn of changed.splice(0)) fn();
  });
  await cdp.send('ServiceWorker.enable');
  const until = async (predicate, what, ms = WAIT_MS) => {
    const end = Date.now() + ms;
    for (;;) {
      const found = [...versions.values()].find(predicate);
      if (found) return found;
      const left = end - Date.now();
      if (left <= 0) {
        throw new Error(`timed out after ${ms} ms waiting for ${what} (service workers: ` +
                        `${[...versions.values()].map((v) => `${v.versionId} ${v.status}`)})`);
      }
      await new Promise((resolve) => {
        const t = setTimeout(resolve, left);
        changed.push(() => { clearTimeout(t); resolve(); });
      });
    }
  };
  return { versions, until };
}

// The engine's WebAssembly module with its checks (`checksFile`, the test-only build of the
// worklet's module, served here at the site's origin: the site never serves it) in a page of
// the site's origin without the app in it: its
// SIMD kernels against the scalar ones (the mismatches, the forms compared, the kernels'
// name), then `quanta` render quanta of a busy scene (thirty loops, one-shots, the limiter
// driven) as the worklet's process() runs them: render, then copy both channels out. The
// batches the scene's script refused and those applied after their frame, and the scene's
// peak. With `timed`, the median cost of a quantum over runs of 500 and of the mixing alone
// in each SIMD form built (microseconds).
async function quantumScene(quanta, timed, checksFile) {
  const context = await shared.browser.newContext();
  const page = await context.newPage();
  await page.route(shared.base + '/blank.html', (route) => route.fulfill({
    status: 200, contentType: 'text/html', body: '<!doctype html><title>blank</title>',
  }));
  await page.route(shared.base + '/orvane_audio_checks.wasm', (route) => route.fulfill({
    status: 200, contentType: 'application/wasm', body: fs.readFileSync(checksFile),
  }));
  await page.goto(shared.base + '/blank.html');
  const r = await page.evaluate(async ([count, withTimes]) => {
    const bytes = await (await fetch('orvane_audio_checks.wasm')).arrayBuffer();
    const { instance } = await WebAssembly.instantiate(bytes, {
      env: { emscripten_notify_memory_growth: () => {} },
      wasi_snapshot_preview1: { proc_exit: (c) => { throw new Error('exit ' + c); } },
    });
    const e = instance.exports;
    e._initialize();
    const text = (at) => {
      const b = new Uint8Array(e.memory.buffer);
      let s = '';
      while (b[at]) s += String.fromCharCode(b[at++]);
      return s;
    };
    const stack = e.stackSave();
    const formsAt = e.stackAlloc(4);
    const mismatches = e.orv_wk_check_kernels(formsAt);
    const forms = new Int32Array(e.memory.buffer, formsAt, 1)[0];
    e.stackRestore(stack);
    const kernels = text(e.orv_wk_kernels_name());
    e.orv_wk_bench_open();
    const left = new Float32Array(128);
    const right = new Float32Array(128);
    e.orv_wk_render(0, 128);  // the engine's first quantum: batches can be placed from now on
    let frame = 128;
    let q = 0;
    let refused = 0;
    let peak = 0;
    const quantum = () => {
      if (e.orv_wk_bench_step(q++, frame) !== 1) ++refused;
      const at = e.orv_wk_render(frame, 128) / 4;
      const mem = new Float32Array(e.memory.buffer);
      left.set(mem.subarray(at, at + 128));
      right.set(mem.subarray(at + 128, at + 256));
      frame += 128;
    };
    for (let i = 0; i < count; ++i) {
      quantum();
      for (let k = 0; k < 128; ++k) peak = Math.max(peak, Math.abs(left[k]));
    }
    // Timed in runs (the page's clock is coarse): the median of 40, microseconds a quantum.
    const timedRuns = (run, per) => {
      for (let i = 0; i < per; ++i) run();  // warm up
      const runs = [];
      for (let n = 0; n < 40; ++n) {
        const t0 = performance.now();
        for (let i = 0; i < per; ++i) run();
        runs.push(((performance.now() - t0) * 1000) / per);
      }
      runs.sort((a, b) => a - b);
      return runs[runs.length >> 1];
    };
    const out = { mismatches, forms, kernels, refused, late: e.orv_wk_late_batches(), peak };
    if (withTimes) {
      out.medianUs = timedRuns(quantum, 500);
      out.mixUs = {};
      for (let i = 0; e.orv_wk_form_name(i); ++i) {
        out.mixUs[text(e.orv_wk_form_name(i))] = timedRuns(() => e.orv_wk_mix_only(i, 50), 10) / 50;
      }
      out.late = e.orv_wk_late_batches();
    }
    return out;
  }, [quanta, Boolean(timed)]);
  await context.close();
  return r;
}

module.exports = {
  WAIT_MS, START_MS, STAGE_H, stageWidthFor, stageHeightFor, INTRO_MS, DEACTIVATION_ARMED_MS,
  FRAMES_PER_MS, TICK_FRAMES, PHONE, SLOW_LINK, shared, serve, chromiumPath, openPage,
  openOnSlowLink, until, state, waitState, waitFrames, pageFrames, renderedFrames, waitRendered,
  pagePoint, tap, peakOver, waitSound, startSound, startCapture, captureWorklet, commandsOf,
  dateOffset, median, setHidden, workerVersions, quantumScene,
};
