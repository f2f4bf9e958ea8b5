// The browser build's real-time figures, each printed beside its target, measured in Debian's
// chromium through playwright-core: the page's start, a render quantum's cost in WebAssembly,
// touch to sound and frames a second at a phone's size, how the worklet keeps time (frames
// rendered through a stall of the page's thread, how early the timer batches reach it, batches
// applied late, moves of the frame mapping), the first download and the time to playable on a
// slow link, the pack's decode in the page's workers, "tap to play again", how far the loops
// slip over a hidden spell, and a pack switch (tap to the new pack sounding) with the memory
// three packs take, and the session journal's bytes for a busy minute and the time of a SAVE
// LAST in the page. A figure off its target is printed as such and fails nothing; the run
// exits non-zero only when a figure could not be measured at all (the page broke). The checks
// that hold on any machine are web/browser_test.js's. The cases run one after the other, so
// that each has the machine to itself as far as the machine allows.
//
// Usage: node web/browser_bench.js SITE_DIR [CASE...]   (only the cases named, e.g. "pack switch")
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { BANK } = require('./worklet_offline.js');
const h = require('./browser_harness.js');

const { START_MS, FRAMES_PER_MS, TICK_FRAMES, PHONE, INTRO_MS, shared, serve, chromiumPath,
        openPage, openOnSlowLink, until, state, waitState, pagePoint, tap, waitSound, startSound,
        captureWorklet, commandsOf, dateOffset, median, setHidden } = h;

const SITE = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build-web', 'www'));
// The worklet's module with the benchmark's scene, built beside the site for tests only.
const CHECKS_MODULE = path.join(SITE, '..', 'test-modules', 'orvane_audio_checks.wasm');
const ONLY = process.argv.slice(3);

// The targets.
const READY_TARGET_MS = 3000;
// One render quantum of the busy scene (thirty loops, one-shots, the limiter) in WebAssembly.
const QUANTUM_TARGET_US = 3;
const TOUCH_TO_SOUND_TARGET_MS = 30;
const FPS_TARGET = 50;
// Touch to sound beside a bare page's in the same run: within 5 ms at the median, 7 at p95.
const TOUCH_OVER_FLOOR_MEDIAN_MS = 5;
const TOUCH_OVER_FLOOR_P95_MS = 7;
const FIRST_LOAD_LIMIT = 4e6;
const DECODE_PACK_TARGET_MS = 1000;
const DECODE_SOUND_TARGET_MS = 30;
const DECODE_STALL_TARGET_MS = 50;
const PLAYABLE_TARGET_MS = 5000;
const RESTART_TARGET_MS = 2000;
const HIDDEN_SLIP_TARGET_MS = 50;
// A pack switch on the desktop: tap to the new pack sounding; memory with three packs known.
const PACK_SWITCH_TARGET_MS = 50;
const PACK_MEMORY_TARGET_MB = 120;
// The session journal: a busy hour at most 5 MB (83 kB a minute); SAVE LAST rendered at 100
// times real time or faster.
const JOURNAL_MINUTE_TARGET_KB = 83;
const SAVE_SPEED_TARGET = 100;

function figure(what, value, unit, better, target, digits = 1) {
  const met = better === '<=' ? value <= target : value >= target;
  const u = unit ? ` ${unit}` : '';
  console.log(`${what}: ${value.toFixed(digits)}${u} (target ${better} ${target}${u})` +
              (met ? '' : ', missed'));
}

async function pageReady() {
  const { context, log, started } = await openPage({ width: 1280, height: 800 });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  figure('page ready after the request', Date.now() - started, 'ms', '<=', READY_TARGET_MS, 0);
  await context.close();
}

async function quantum() {
  const r = await h.quantumScene(0, true, CHECKS_MODULE);
  figure('render quantum, 30 loops + one-shots + limiter, median', r.medianUs, 'us', '<=',
         QUANTUM_TARGET_US, 2);
  const forms = Object.entries(r.mixUs).map(([name, us]) => `${name} ${us.toFixed(2)} us`);
  console.log(`mixing thirty loops into one quantum: ${forms.join(', ')}`);
}

// A phone in landscape at 3x, drawn on the CPU at full size: each touch on a pad is timed from
// its time stamp to the first sample it changes leaving the worklet, plus the context's and
// the device's buffers; then ten loops and their lights, and thirty, run while frames are
// counted.
async function phone() {
  const { context, page, log } = await openPage(PHONE, {
    path: '/index.html?renderer=software',
    contextOptions: { isMobile: true, deviceScaleFactor: 3 },
  });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  await startSound(page, log);
  const offset = await dateOffset(page);
  const pad = await pagePoint(page, 'happer5');
  const cdp = await context.newCDPSession(page);
  const touch = async (p) => {
    await cdp.send('Input.dispatchTouchEvent',
      { type: 'touchStart', touchPoints: [{ x: p.x, y: p.y, id: 1 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  const delays = [];
  const dispatch = [];
  const onwards = [];
  for (let n = 0; n < 20; ++n) {
    await waitSound(page, false, 'silence before the tap');
    const onsets = await page.evaluate(() => (window.__orv.last ? window.__orv.last.onsets : 0));
    await touch(pad);
    const m = await page.evaluate(async (before) => {
      const orv = window.__orv;
      while (!orv.last || orv.last.onsets <= before) await new Promise((r) => setTimeout(r, 5));
      return { onsetDate: orv.last.onsetDate, touches: orv.touches.slice(-1) };
    }, onsets);
    // Date.now() counts whole milliseconds: the quantum left within the one it names.
    const left = m.onsetDate + 0.5 - offset;
    const [stamp, handled] = m.touches[0];
    delays.push(left - stamp);
    dispatch.push(handled - stamp);
    onwards.push(left - handled);
    await touch(pad);
  }
  const buffers = await page.evaluate(() => OrvAudio.outputDelayMs());
  const [base, output] = await page.evaluate(() => [1000 * window.__orv.context.baseLatency,
    1000 * (window.__orv.context.outputLatency || 0)]);
  figure(`touch to sound at ${PHONE.width}x${PHONE.height} @3x on the software path, median ` +
         `of 20 taps (${median(dispatch).toFixed(1)} ms from the touch's time stamp to the ` +
         `page's listener, ${median(onwards).toFixed(1)} ms on to the worklet's first loud ` +
         `frame, ${buffers.toFixed(1)} ms of buffers: base latency ${base.toFixed(1)}, output ` +
         `latency ${output.toFixed(1)})`,
         median(delays) + buffers, 'ms', '<=', TOUCH_TO_SOUND_TARGET_MS);
  figure('touch to sound, p95', percentile(delays, 0.95) + buffers, 'ms', '<=',
         TOUCH_TO_SOUND_TARGET_MS);
  // Beside the browser's floor, measured in the same run the same way.
  let ref = null;
  try {
    ref = await referencePage();
  } catch (e) {
    console.log(`reference page: not measured: ${e.message}`);
  }
  if (ref) {
    console.log(`reference page (an oscillator's gain raised on touchstart): median ` +
                `${ref.median.toFixed(1)} ms, p95 ${ref.p95.toFixed(1)} ms ` +
                `(${ref.dispatch.toFixed(1)} ms to its listener, ${ref.onwards.toFixed(1)} ms ` +
                `on to its output, ${ref.latency.toFixed(1)} ms of buffers)`);
    figure('touch to sound over the reference page\'s, median', median(delays) + buffers -
           ref.median, 'ms', '<=', TOUCH_OVER_FLOOR_MEDIAN_MS);
    figure('touch to sound over the reference page\'s, p95', percentile(delays, 0.95) +
           buffers - ref.p95, 'ms', '<=', TOUCH_OVER_FLOOR_P95_MS);
  }

  const count = () => page.evaluate(() => [performance.now(), JSON.parse(
    Module.ccall('orv_debug_state', 'string', [], [])).frames]);
  const pixels = await page.evaluate(() => [Module.canvas.width, Module.canvas.height]);
  for (const [from, to, what] of [[1, 10, 'ten'], [11, 30, 'thirty']]) {
    for (let n = from; n <= to; ++n) await touch(await pagePoint(page, `happer${n}`));
    await waitState(page, (s) => [...Array(to).keys()].every((i) => s.controls[`g${i + 1}`].shown),
      `${what} lights`);
    await page.waitForTimeout(500);
    const f0 = await count();
    await page.waitForTimeout(3000);
    const f1 = await count();
    figure(`frames a second at ${PHONE.width}x${PHONE.height} @3x on the software path with ` +
           `${what} loops and their lights (canvas ${pixels[0]}x${pixels[1]})`,
           ((f1[1] - f0[1]) * 1000) / (f1[0] - f0[0]), 'fps', '>=', FPS_TARGET);
  }
  const underruns = await page.evaluate(() => {
    const p = window.__orv.context.playbackStats;
    return p ? p.underrunEvents : -1;
  });
  if (underruns >= 0) figure('underruns at a phone\'s size', underruns, '', '<=', 0, 0);
  await context.close();
}

// The browser's own floor, in the same run and the same way: a bare page at a phone's size
// whose only work is an oscillator's gain raised on touchstart (latencyHint 0, as the app's
// context), timed from the touch's time stamp to the quantum whose output turns loud (a
// worklet after the gain notes the time of day it renders it), plus the context's and the
// device's buffers.
const REFERENCE_PAGE = `<!doctype html><meta name="viewport" content="width=device-width">
<body style="margin:0;height:100vh;background:#000"><script>
const ctx = new AudioContext({ latencyHint: 0, sampleRate: 48000 });
const gain = new GainNode(ctx, { gain: 0 });
window.ref = { touches: [], onsets: 0, onsetDate: 0, ready: false };
const watch = 'registerProcessor("watch", class extends AudioWorkletProcessor {' +
  'constructor() { super(); this.loud = false; }' +
  'process(inputs) { const x = inputs[0][0]; let m = 0;' +
  'if (x) for (let i = 0; i < x.length; ++i) m = Math.max(m, Math.abs(x[i]));' +
  'if (m > 0.01 && !this.loud) this.port.postMessage(Date.now()); this.loud = m > 0.01;' +
  'return true; } });';
ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([watch], { type: 'text/javascript' })))
  .then(() => {
    const node = new AudioWorkletNode(ctx, 'watch');
    node.port.onmessage = (e) => { window.ref.onsets += 1; window.ref.onsetDate = e.data; };
    const osc = new OscillatorNode(ctx, { frequency: 220 });
    osc.connect(gain).connect(node);
    osc.start();
    node.connect(ctx.destination);
    window.ref.ready = true;
  });
addEventListener('touchstart', (e) => {
  gain.gain.setValueAtTime(1, 0);
  window.ref.touches.push([e.timeStamp, performance.now()]);
});
addEventListener('touchend', () => { gain.gain.setValueAtTime(0, 0); ctx.resume(); });
</script>`;

async function referencePage() {
  const context = await shared.browser.newContext({ hasTouch: true, isMobile: true,
                                                    viewport: PHONE, deviceScaleFactor: 3 });
  await context.route('**/reference.html', (r) => r.fulfill({
    contentType: 'text/html', body: REFERENCE_PAGE }));
  const page = await context.newPage();
  await page.goto(`${shared.base}/reference.html`);
  const cdp = await context.newCDPSession(page);
  const at = { x: PHONE.width / 2, y: PHONE.height / 2 };
  const send = (type) => cdp.send('Input.dispatchTouchEvent',
    { type, touchPoints: type === 'touchEnd' ? [] : [{ x: at.x, y: at.y, id: 1 }] });
  await send('touchStart');
  await send('touchEnd');
  await page.waitForFunction(() => window.ref.ready);
  const offset = await dateOffset(page);
  const delays = [];
  const dispatch = [];
  for (let n = 0; n < 20; ++n) {
    await page.waitForTimeout(150);
    const before = await page.evaluate(() => window.ref.onsets);
    await send('touchStart');
    const m = await page.evaluate(async (b) => {
      while (window.ref.onsets <= b) await new Promise((r) => setTimeout(r, 5));
      return { onsetDate: window.ref.onsetDate, touch: window.ref.touches.slice(-1)[0] };
    }, before);
    await send('touchEnd');
    const left = m.onsetDate + 0.5 - offset;
    delays.push(left - m.touch[0]);
    dispatch.push(m.touch[1] - m.touch[0]);
  }
  // The same buffers as OrvAudio.outputDelayMs(): the context's base and output latency.
  const latency = await page.evaluate(() => 1000 * (ctx.baseLatency + (ctx.outputLatency || 0)));
  await context.close();
  return { median: median(delays) + latency, p95: percentile(delays, 0.95) + latency,
           dispatch: median(dispatch), onwards: median(delays) - median(dispatch), latency };
}

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor(p * v.length))];
}

// The song generator running over a loop that sounds: the worklet's reports through a 50 ms
// stall of the page's thread, then how early each of its two ticks' batches reached the
// worklet before its frame, the batches applied late, and the mapping's moves.
async function worklet() {
  const { context, page, log } = await openPage({ width: 1280, height: 800 });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  await startSound(page, log);
  await page.keyboard.press('a');
  await waitSound(page, true, 'A switches channel 1 on');
  const underrunsNow = () => page.evaluate(() => {
    const p = window.__orv.context.playbackStats;
    return p ? p.underrunEvents : 0;
  });
  await tap(page, 'songgen');
  const mapping0 = (await state(page)).audio;
  const underruns0 = await underrunsNow();
  const started = Date.now();
  await page.waitForTimeout(900);
  const stall = await page.evaluate(async () => {
    const orv = window.__orv;
    await new Promise((r) => setTimeout(r, 100));
    orv.reportLog = [];
    const date0 = Date.now();
    const t0 = performance.now();
    while (performance.now() - t0 < 50) { /* the page's thread stalls */ }
    const date1 = Date.now();
    await new Promise((r) => setTimeout(r, 100));
    const reports = orv.reportLog;
    orv.reportLog = null;
    return { date0, date1, reports };
  });
  const during = stall.reports.filter((r) => r.date >= stall.date0 && r.date <= stall.date1);
  const rendered = during.length > 1
    ? during[during.length - 1].contextFrame - during[0].contextFrame : 0;
  const span = during.length > 1 ? during[during.length - 1].date - during[0].date : 0;
  figure(`worklet reports during a 50 ms stall of the page's thread`, during.length, '', '>=',
         3, 0);
  figure(`frames rendered between the first and last of them, ${span} ms apart`, rendered,
         'frames', '>=', span * FRAMES_PER_MS, 0);

  const wait = 2 * 3750 + 400 - (Date.now() - started);
  if (wait > 0) await page.waitForTimeout(wait);
  const logged = await captureWorklet(page, 128);
  const mapping1 = (await state(page)).audio;
  const lost = (await underrunsNow()) - underruns0;
  const voicetag = BANK.findIndex((b) => b.name === 'voicetag');
  const batches = logged.batches.map((b) => ({ before: b.before, commands: commandsOf(b.data) }));
  const start = batches.find((b) => b.commands.some((c) => c.kind === 'start' &&
                                                          c.sound === voicetag));
  const moves = new Set();
  for (const a of mapping1.offsets) for (const b of mapping1.offsets) moves.add(a - b);
  for (const k of [1, 2]) {
    const tick = start && batches.find((b) => moves.has(b.commands[0].frame - start.commands[0].frame -
                                                        k * TICK_FRAMES) &&
      b.commands.some((c) => c.kind === 'set' && c.left === 1));
    if (!tick) {
      console.log(`tick ${k}: not found among the logged batches`);
      continue;
    }
    const lead = tick.commands[0].frame - (tick.before + logged.origin);
    figure(`tick ${k} of the song generator reached the worklet before its frame by`,
           lead / FRAMES_PER_MS, 'ms', '>=', 0);
  }
  const late = await page.evaluate(() => window.__orv.last.late);
  figure(`batches applied after their frame, of ${batches.length}`, late, '', '<=', 0, 0);
  const moved = mapping1.slews + mapping1.reanchors - mapping0.slews - mapping0.reanchors;
  figure(`moves of the frame mapping over two loops (${lost} underruns meanwhile)`, moved, '',
         '<=', 0, 0);
  await context.close();
}

// A first visit on a slow link: what it transfers before its first frame and when that comes.
async function firstLoad() {
  const { context, page, log, transferred } = await openOnSlowLink();
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  const atStart = { ...transferred };
  const timing = await page.evaluate(() => orvane.timing);
  figure(`first load in ${atStart.requests} requests`, atStart.bytes / 1e6, 'MB', '<=',
         FIRST_LOAD_LIMIT / 1e6, 2);
  figure(`playable: first frame after navigation on 10 Mbit/s with 100 ms latency (then the ` +
         `intro holds the stage for ${INTRO_MS} ms)`, timing.started, 'ms', '<=',
         PLAYABLE_TARGET_MS, 0);
  await context.close();
}

// The pack's Ogg Opus sounds decoded as the loader decodes them (all handed to the page's
// decoder at once, its workers sharing them), then one at a time; and the longest the page's
// thread went without running a timer meanwhile.
async function opusDecode() {
  const { context, page, log } = await openPage({ width: 1280, height: 800 });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  await page.waitForTimeout(4000);  // the loader's decoding workers have gone idle
  const r = await page.evaluate(async () => {
    const files = ORVANE_BUILD.sounds.map((s) => s.opus.file);
    const streams = await Promise.all(files.map(async (f) =>
      new Uint8Array(await (await fetch(orvane.url(f))).arrayBuffer())));
    let stall = 0;
    let last = performance.now();
    let ticking = true;
    const tick = () => {
      const now = performance.now();
      stall = Math.max(stall, now - last);
      last = now;
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const t0 = performance.now();
    await Promise.all(streams.map((b) => orvane.decode(b)));
    const all = performance.now() - t0;
    ticking = false;
    const one = [];
    for (const b of streams) {
      const t = performance.now();
      await orvane.decode(b);
      one.push(performance.now() - t);
    }
    return { all, one, stall, sounds: files.length,
             bytes: streams.reduce((n, b) => n + b.length, 0),
             cores: navigator.hardwareConcurrency };
  });
  figure(`decoding the pack's ${r.sounds} Opus sounds (${(r.bytes / 1e6).toFixed(2)} MB) in ` +
         `its workers, from cold, on ${r.cores} cores`, r.all, 'ms', '<=',
         DECODE_PACK_TARGET_MS, 0);
  figure('one sound decoded in a worker, median', median(r.one), 'ms', '<=',
         DECODE_SOUND_TARGET_MS, 1);
  figure("the page's thread at most without a turn while the pack decodes", r.stall, 'ms', '<=',
         DECODE_STALL_TARGET_MS, 1);
  await context.close();
}

async function playAgain() {
  const { context, page, log } = await openPage({ width: 1280, height: 800 });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  await page.touchscreen.tap(640, 400);
  await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
  const times = [];
  for (let round = 1; round <= 3; ++round) {
    await tap(page, 'exiter');
    await until(log, (l) => l.screen.filter((x) => x === 'closed').length === round,
      'the closed screen');
    await page.touchscreen.tap(640, 400);
    await until(log, (l) => l.screen.filter((x) => x === 'app').length === round + 1,
      'the app again', START_MS);
    times.push(await page.evaluate(() => orvane.timing.restartMs));
    await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
  }
  figure('play again: the app runs after the tap on the closed screen, median of 3',
         median(times), 'ms', '<=', RESTART_TARGET_MS, 0);
  await context.close();
}

// Hidden for 1.5 s: where the loops stand against the app's clock after it, the frames the
// engine skipped against the time the context stood still.
async function hidden() {
  const { context, page, log } = await openPage({ width: 1280, height: 800 });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  await page.touchscreen.tap(640, 400);
  await until(log, (l) => l.audio.includes('running'), 'the audio context to run');
  const phase0 = (await waitState(page, (s) => s.audio.loopPhase >= 0, 'the loops to report'))
    .audio.loopPhase;
  await setHidden(page, true);
  await until(log, (l) => l.audio[l.audio.length - 1] === 'suspended', 'the sound held');
  const hiddenMs = 1500;
  await page.waitForTimeout(hiddenMs);
  await setHidden(page, false);
  await until(log, (l) => l.audio[l.audio.length - 1] === 'running', 'the sound again');
  const back = await waitState(page, (s) => s.audio.skipped > 0, 'the engine to skip');
  await page.waitForTimeout(200);  // a report from after the skip
  const phase1 = (await state(page)).audio.loopPhase;
  const d = Math.abs(phase1 - phase0) % TICK_FRAMES;
  const slip = Math.min(d, TICK_FRAMES - d);
  figure(`loops against the app's clock after ${hiddenMs} ms hidden (the engine skipped ` +
         `${(back.audio.skipped / FRAMES_PER_MS).toFixed(1)} ms)`, slip / FRAMES_PER_MS, 'ms',
         '<=', HIDDEN_SLIP_TARGET_MS);
  await context.close();
}

// Bytes resident in the renderer processes (the page's, its worklet's thread among them), from
// /proc: the bench's one page is open.
async function rendererResident() {
  const cdp = await shared.browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  let resident = 0;
  for (const p of processInfo.filter((x) => x.type === 'renderer')) {
    try {
      const status = fs.readFileSync(`/proc/${p.id}/status`, 'utf8');
      resident += Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024;
    } catch (_) { /* gone */ }
  }
  return resident;
}

// Switching packs while two loops play, each through `pack` and its item: tap to the quantum
// that swapped the bank in, plus the limiter's look-ahead and the context's and the device's
// buffers; first for packs not yet loaded (downloaded and decoded), then the default (decoded
// in memory) and a pack played before (from the cache). Then the page's memory with the three
// packs known: the JavaScript heap and the app's and the worklet's WebAssembly memories (a
// WebAssembly memory never shrinks: the worklet's is its largest, two packs over a swap).
async function packSwitch() {
  const { context, page, log } = await openPage({ width: 1280, height: 800 }, { path: '/' });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  await startSound(page, log);
  await tap(page, 'happer2');
  await tap(page, 'happer5');
  await waitSound(page, true, 'pads 2 and 5 play');
  const atStart = await rendererResident();
  const offset = await dateOffset(page);
  const lookAheadMs = 70 / FRAMES_PER_MS;  // AudioEngine::kOutputDelay
  const buffers = await page.evaluate(() => OrvAudio.outputDelayMs());
  const s = await state(page);
  const items = {};
  for (let i = 1; s.controls[`packitem${i}`]; ++i) {
    if (s.controls[`packitem${i}`].text) items[s.controls[`packitem${i}`].text.replace(/^\W+\s/, '')] = i;
  }
  const names = Object.keys(items);
  if (names.length < 3) throw new Error(`packs listed: ${names}`);
  const order = [[names[1], 'downloaded'], [names[2], 'downloaded'], [names[0], 'in memory'],
    [names[1], 'from the cache']];
  const lateBefore = await page.evaluate(() => window.__orv.last.late);
  for (const [name, how] of order) {
    const swaps = await page.evaluate(() => window.__orv.last.swaps);
    await tap(page, 'pack');
    await waitState(page, (x) => x.controls[`packitem${items[name]}`].shown, 'the list');
    await tap(page, `packitem${items[name]}`);
    const m = await page.evaluate(async (before) => {
      const orv = window.__orv;
      while (orv.last.swaps <= before) await new Promise((r) => setTimeout(r, 5));
      return { swapDate: orv.last.swapDate, touches: orv.touches.slice(-1) };
    }, swaps);
    const ms = m.swapDate + 0.5 - offset - m.touches[0][0] + lookAheadMs + buffers;
    figure(`pack switch to ${name} (${how}): tap to the new pack sounding (desktop target)`, ms,
           'ms', '<=', PACK_SWITCH_TARGET_MS, 0);
    await waitState(page, (x) => x.controls.pack.text === `PACK: ${name}`, 'the pack label');
  }
  await page.waitForTimeout(500);  // the last swap's fade over, the old bank freed
  const late = (await page.evaluate(() => window.__orv.last.late)) - lateBefore;
  figure('batches the worklet applied late over the four switches', late, '', '<=', 0, 0);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((x) => x.name === 'JSHeapUsedSize').value;
  const mem = await page.evaluate(() => ({ app: Module.HEAPU8.length,
                                           worklet: window.__orv.last.memory }));
  const mb = (n) => n / 1048576;
  const resident = await rendererResident();
  console.log(`memory with three packs known: JavaScript heap ${mb(heap).toFixed(1)} MB; ` +
              `WebAssembly memories (reserved, not all resident) app ${mb(mem.app).toFixed(1)} ` +
              `MB, worklet ${mb(mem.worklet).toFixed(1)} MB`);
  figure(`resident memory of the page's renderer with three packs known (${mb(atStart).toFixed(1)} ` +
         'MB with the default pack alone, before the switches)', mb(resident), 'MB',
         '<=', PACK_MEMORY_TARGET_MB, 1);
  await context.close();
}

// A busy minute through the page's touch path (a pad every 2 s, a fader dragged for half a
// second every 5 s, a key every 3 s): the bytes the journal handed to the page's storage;
// then SAVE LAST of it: the render's time and the time from the tap to the file.
async function journal() {
  const { context, page, log } = await openPage({ width: 1280, height: 800 });
  await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
  const launched = Date.now();
  await startSound(page, log);
  await tap(page, 'vcontrol');
  await waitState(page, (s) => !s.controls.covers.shown, 'the mixer to open');
  const cdp = await context.newCDPSession(page);
  const box = await page.locator('#canvas').boundingBox();
  const px = box.height / (await state(page)).stage.h;
  const bytes0 = await page.evaluate(() => orvane.journal.bytes);
  const t0 = Date.now();
  const keys = 'asdfghjkl';
  for (let step = 0; Date.now() - t0 < 60000; ++step) {
    if (step % 4 === 0) await tap(page, `happer${1 + (step / 4) % 30}`);
    if (step % 6 === 0) await page.keyboard.press(keys[(step / 6) % keys.length]);
    if (step % 10 === 0) {
      const g = await pagePoint(page, `volume_mc${2 + (step / 10) % 14}`);
      await cdp.send('Input.dispatchTouchEvent',
        { type: 'touchStart', touchPoints: [{ x: g.x, y: g.y, id: 1 }] });
      for (let k = 1; k <= 10; ++k) {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove',
          touchPoints: [{ x: g.x, y: g.y + (k % 5) * 4 * px, id: 1 }] });
        await page.waitForTimeout(50);
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    }
    const next = t0 + (step + 1) * 500;
    if (next > Date.now()) await page.waitForTimeout(next - Date.now());
  }
  await page.waitForTimeout(1000);  // the last second written
  const minutes = (Date.now() - t0 - 1000) / 60000;
  const kb = (await page.evaluate(() => orvane.journal.bytes) - bytes0) / 1000;
  figure('journal in the page, a busy minute', kb / minutes, 'kB', '<=',
         JOURNAL_MINUTE_TARGET_KB);
  const downloaded = page.waitForEvent('download', { timeout: 120000 });
  const tapped = Date.now();
  await tap(page, 'keeplast');
  await downloaded;
  const wall = Date.now() - tapped;
  const s = await waitState(page, (x) => x.session.saveSeconds > 0, 'the save\'s time');
  const sessionSeconds = (tapped - launched) / 1000;
  figure(`SAVE LAST in the page, a session of about ${sessionSeconds.toFixed(0)} s rendered ` +
         `in ${(s.session.saveSeconds * 1000).toFixed(0)} ms of the page's thread, the file ` +
         `${wall} ms after the tap; times real time`, sessionSeconds / s.session.saveSeconds,
         'x', '>=', SAVE_SPEED_TARGET, 0);
  await context.close();
}

async function main() {
  if (!fs.existsSync(path.join(SITE, 'orvane.wasm'))) throw new Error(`no build in ${SITE}`);
  const server = await serve(SITE);
  shared.base = server.base;
  shared.browser = await chromium.launch({ executablePath: chromiumPath() });
  let broken = 0;
  try {
    for (const [name, run] of [['page ready', pageReady], ['render quantum', quantum],
      ['phone', phone], ['worklet timing', worklet], ['first load', firstLoad],
      ['Opus decode', opusDecode], ['play again', playAgain], ['hidden page', hidden],
      ['pack switch', packSwitch], ['session journal', journal]]) {
      if (ONLY.length > 0 && !ONLY.includes(name)) continue;
      try {
        await run();
      } catch (e) {
        ++broken;
        console.log(`${name}: not measured: ${e.message}`);
      }
    }
  } finally {
    await shared.browser.close();
    server.close();
  }
  process.exitCode = broken > 0 ? 1 : 0;
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
