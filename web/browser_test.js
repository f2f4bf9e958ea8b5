// The WebAssembly build in a real browser (Debian's chromium through playwright-core), with touch:
// the page comes up cleanly, sound starts with the first touch, pads (one finger or two at once), a
// mix size by a tap, two faders under two fingers, keys and the soft keyboard reach the app, links
// open in a new tab, the stage keeps its aspect, and both ways out of the app (exit button, hidden
// page) end on the closed screen. Then the page around the app: a download behind a progress bar,
// the pack decoded by the page's own Opus decoder sample for sample as the machine's libopus
// decodes it (also checked outside the browser, with the decoder's errors), loops of exact length
// that join without a seam, offline starts from the service worker's cache and its replacement by a
// new build, "tap to play again" without a download, the sound held while the page is hidden, links
// with no opener, a capped soft-keyboard text, the session kept for restore and SAVE LAST, and no
// breach of the page's Content-Security-Policy.
// The sound is the engine's, rendered in an audio worklet (never a script processor): sample for
// sample what the engine renders offline of the same batches, also across a stall of the page's
// thread, timer batches stamped exactly their ticks apart, the SIMD kernels bit for bit the scalar
// ones, REC MIX the mix that left the worklet. Nothing here is timed: the figures (touch to sound,
// frames a second, how early batches reach the worklet, a quantum's cost, download size and time to
// playable, the hidden page's slip) are web/browser_bench.js's.
//
// Usage: node web/browser_test.js SITE_DIR [PACK_DIR]
//   SITE_DIR holds the built site (index.html, orvane.*, pack/); PACK_DIR the native build's
//   WAV pack, against which the decoded loops are lined up (skipped without it).
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { BANK, renderOffline } = require('./worklet_offline.js');
const { opusInstance, decodeOpus } = require('./opus_worker.js');
const h = require('./browser_harness.js');

const { WAIT_MS, START_MS, stageWidthFor, stageHeightFor, DEACTIVATION_ARMED_MS, FRAMES_PER_MS,
        TICK_FRAMES, PHONE, shared, serve, chromiumPath, openPage, openOnSlowLink, until, state,
        waitState, waitFrames, pageFrames, waitRendered, pagePoint, tap, waitSound, startSound,
        startCapture, captureWorklet, commandsOf, setHidden, workerVersions } = h;


const SITE = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build-web', 'www'));
// The worklet's module with its checks, built beside the site for the tests only.
const CHECKS_MODULE = path.join(SITE, '..', 'test-modules', 'orvane_audio_checks.wasm');
const PACK = process.argv[3] ? path.resolve(process.argv[3]) : null;

// The machine's own libopus (Debian's, through ffmpeg's wrapper of it) decoding an Ogg Opus
// file: interleaved stereo float at 48 kHz, the pre-skip dropped and the end trimmed as the
// stream's header and its last granule position say.
function nativeOpus(file) {
  const raw = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin',
    '-request_sample_fmt', 'flt', '-c:a', 'libopus', '-i', file, '-f', 'f32le', '-ac', '2',
    'pipe:1'], { maxBuffer: 1 << 28 });
  return new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.length));
}

// Any sound file ffmpeg reads, as interleaved stereo float at 48 kHz.
function originalSound(file) {
  const raw = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-i',
    file, '-f', 'f32le', '-ac', '2', '-ar', '48000', 'pipe:1'], { maxBuffer: 1 << 28 });
  return new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.length));
}

// `frames` frames of a decoded stream from frame `from`, as the page keeps a sound: 16-bit.
function cut16(pcm, from, frames) {
  const out = new Int16Array(frames * 2);
  for (let i = 0; i < frames * 2; ++i) {
    out[i] = Math.max(-32768, Math.min(32767, Math.round(pcm[from * 2 + i] * 32768)));
  }
  return out;
}

function sha256(view) {
  return crypto.createHash('sha256')
    .update(Buffer.from(view.buffer, view.byteOffset, view.byteLength)).digest('hex');
}

// A decoded loop (16-bit stereo) against its original (float stereo). For each channel: the
// step across the loop's seam (last frame to first) and the largest step inside it, and the
// lag at which the decoded loop best matches the original with that match's correlation. The
// Opus encoder takes the DC out with a 3 Hz high-pass filter first, which shifts the phase of
// the lowest notes by up to a few frames: the original is compared through the same filter (as
// the loop repeats), so a decoded loop that lies where it should matches best at lag 0 exactly.
function loopFit(pcm, original) {
  const frames = pcm.length / 2;
  const lags = [];
  for (let k = -12; k <= 12; ++k) lags.push(k);
  lags.push(-312, 312);
  const channels = [];
  for (let c = 0; c < 2; ++c) {
    const x = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) x[i] = pcm[2 * i + c] / 32768;
    const o = new Float32Array(frames);
    const pole = Math.exp((-2 * Math.PI * 3) / 48000);
    for (let pass = 0, y = 0, last = 0; pass < 2; ++pass) {
      for (let i = 0; i < frames; ++i) {
        const v = original[2 * i + c];
        y = pole * (y + v - last);
        last = v;
        o[i] = y;
      }
    }
    let maxStep = 0;
    for (let i = 1; i < frames; ++i) maxStep = Math.max(maxStep, Math.abs(x[i] - x[i - 1]));
    const seam = Math.abs(x[0] - x[frames - 1]);
    let best = { lag: 0, corr: -2 };
    for (const k of lags) {  // circular: the loop wraps
      let xy = 0;
      let xx = 0;
      let yy = 0;
      for (let i = 0; i < frames; ++i) {
        const a = x[(i + k + frames) % frames];
        const b = o[i];
        xy += a * b;
        xx += a * a;
        yy += b * b;
      }
      const corr = xy / Math.sqrt(xx * yy || 1);
      if (corr > best.corr) best = { lag: k, corr };
    }
    channels.push({ seam, maxStep, bestLag: best.lag, correlation: best.corr });
  }
  return channels;
}

// Event listeners on the window and the document, by type.
async function listenerCounts(cdp) {
  const counts = {};
  for (const target of ['window', 'document']) {
    const { result } = await cdp.send('Runtime.evaluate', { expression: target });
    const { listeners } = await cdp.send('DOMDebugger.getEventListeners',
      { objectId: result.objectId });
    for (const l of listeners) {
      if (l.type.startsWith('__playwright')) continue;
      const key = `${target} ${l.type}`;
      counts[key] = (counts[key] || 0) + 1;
    }
  }
  return counts;
}

let server;

// The page's Opus decoder (the module and the function its workers run), here under node
// beside the machine's own libopus: the same frames, bit for bit, pre-skip and end trimming
// included; and a clear reason for what it cannot decode.
describe("the page's Opus decoder", () => {
  const sounds = () => JSON.parse(fs.readFileSync(path.join(SITE, 'pack', 'pack.json'))).sounds;
  const decoder = () =>
    opusInstance(new WebAssembly.Module(fs.readFileSync(path.join(SITE, 'orvane_opus.wasm'))));
  const ffmpeg = (args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error',
    '-nostdin', ...args], { maxBuffer: 1 << 28 });

  it('decodes every sound of every pack as the machine\'s libopus does, bit for bit', () => {
    const wasm = decoder();
    const dirs = ['pack'];
    if (fs.existsSync(path.join(SITE, 'packs'))) {
      for (const d of fs.readdirSync(path.join(SITE, 'packs'))) dirs.push(`packs/${d}`);
    }
    const all = dirs.flatMap((d) =>
      JSON.parse(fs.readFileSync(path.join(SITE, d, 'pack.json'))).sounds.map((s) => [d, s]));
    assert.ok(all.length >= 33);
    for (const [dir, sound] of all) {
      const file = path.join(SITE, dir, sound.opus.file);
      const ours = decodeOpus(wasm, fs.readFileSync(file));
      const native = nativeOpus(file);
      // Every frame the encoder was given: no pre-skip left in, nothing of the last page's
      // padding, as the stream's header and last granule position say.
      assert.equal(ours.length / 2, sound.opus.total, `${file}: frames`);
      assert.equal(native.length / 2, sound.opus.total, `${file}: frames natively`);
      let differ = 0;
      let worst = 0;
      for (let i = 0; i < ours.length; ++i) {
        if (ours[i] !== native[i]) {
          differ += 1;
          worst = Math.max(worst, Math.abs(ours[i] - native[i]));
        }
      }
      assert.equal(differ, 0, `${file}: ${differ} samples differ, by up to ${worst}`);
    }
  });

  it('names what is wrong with a stream it cannot decode, and decodes the next one', () => {
    const wasm = decoder();
    const good = fs.readFileSync(path.join(SITE, 'pack', sounds()[0].opus.file));
    const tone = ['-f', 'lavfi', '-i', 'sine=f=440:d=0.5:r=48000'];
    const cases = [
      ['no bytes', new Uint8Array(0), 'not an Ogg Opus stream'],
      ['no Ogg stream', good.subarray(28), 'not an Ogg Opus stream'],
      ['Ogg Vorbis', ffmpeg([...tone, '-c:a', 'libvorbis', '-f', 'ogg', 'pipe:1']),
       'not an Ogg Opus stream'],
      ['its header cut', good.subarray(0, 60), 'a bad Opus header'],
      ['three channels', ffmpeg([...tone, '-af', 'pan=3.0|c0=c0|c1=c0|c2=c0', '-c:a', 'libopus',
        '-f', 'ogg', 'pipe:1']), 'more than two channels'],
    ];
    for (const [what, bytes, reason] of cases) {
      assert.throws(() => decodeOpus(wasm, bytes), { message: reason }, what);
      assert.equal(decodeOpus(wasm, good).length / 2, sounds()[0].opus.total, `after ${what}`);
    }
    // A mono stream comes out on both sides.
    const mono = decodeOpus(wasm, ffmpeg([...tone, '-ac', '1', '-c:a', 'libopus', '-f', 'ogg',
      'pipe:1']));
    assert.equal(mono.length / 2, 24000);
    assert.ok(mono.every((v, i) => v === mono[i ^ 1]) && mono.some((v) => v !== 0));
  });
});

// Every case waits for states (the app's, the page's, the mix's), each wait with a generous
// deadline, and asserts what does not depend on the machine's speed: samples, frames, states.
// What takes time (touch to sound, frames a second, how early batches reach the worklet, the
// cost of a quantum, download and start times, the hidden page's slip) is the benchmark's,
// web/browser_bench.js.
describe('Orvane in chromium', () => {
  before(async () => {
    assert.ok(fs.existsSync(path.join(SITE, 'orvane.wasm')), `no build in ${SITE}`);
    server = await serve(SITE);
    shared.base = server.base;
    shared.browser = await chromium.launch({ executablePath: chromiumPath() });
  });

  after(async () => {
    if (shared.browser) await shared.browser.close();
    if (server) server.close();
  });

  it('plays in a touch browser: sound on first touch, pads, keys, soft keyboard, links, exit',
    async () => {
      const { page, log } = await openPage({ width: 1280, height: 800 });
      await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
      assert.deepEqual(log.audio, ['suspended'], 'sound waits for a gesture');

      // The first touch, anywhere, starts the sound.
      await page.touchscreen.tap(640, 400);
      await until(log, (l) => l.audio.includes('running'), 'the audio context to run');

      await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
      await waitSound(page, false, 'every loop starts muted');

      // A key brings channel 1 in by volume alone, the same key takes it out.
      await page.keyboard.press('a');
      await waitSound(page, true, 'A switches channel 1 on');
      assert.equal((await state(page)).controls.g1.shown, false, 'a key lights nothing');
      await page.keyboard.press('a');
      await waitSound(page, false, 'A again switches it off');

      // A pad lights and sounds.
      await tap(page, 'happer5');
      const lit = await waitState(page, (s) => s.controls.g5.shown, 'pad 5 to light');
      assert.equal(lit.controls.g6.shown, false);
      await waitSound(page, true, 'pad 5 plays');
      await tap(page, 'happer5');
      await waitState(page, (s) => !s.controls.g5.shown, 'pad 5 to go dark');
      await waitSound(page, false, 'pad 5 stops');

      // Every finger is a touch of its own: two landing together switch two pads.
      const cdp = await page.context().newCDPSession(page);
      const fingers = [await pagePoint(page, 'happer7'), await pagePoint(page, 'happer20')];
      const twoFingers = async () => {
        await cdp.send('Input.dispatchTouchEvent', {
          type: 'touchStart', touchPoints: fingers.map((f, i) => ({ x: f.x, y: f.y, id: i + 1 })),
        });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      };
      await twoFingers();
      await waitState(page, (s) => s.controls.g7.shown && s.controls.g20.shown,
        'both pads under two fingers to light');
      await waitSound(page, true, 'pads 7 and 20 play');
      await twoFingers();
      await waitState(page, (s) => !s.controls.g7.shown && !s.controls.g20.shown,
        'both pads to go dark');
      await waitSound(page, false, 'pads 7 and 20 stop');

      // A tap on a mix size selects it, and only it.
      await tap(page, 'num6');
      await waitState(page, (s) => s.controls.num6.selected && !s.controls.num4.selected,
        'a tap to select mix size 6');

      // Two fingers on two faders: each drags its own knob, by as far as it moved.
      await tap(page, 'vcontrol');
      await waitState(page, (s) => !s.controls.covers.shown, 'the mixer to open');
      const knobs = ['volume_mc3', 'volume_mc20'];
      const before = await state(page);
      const grips = [await pagePoint(page, knobs[0]), await pagePoint(page, knobs[1])];
      const box = await page.locator('#canvas').boundingBox();
      const pxPerUnit = box.height / before.stage.h;
      const steps = [12, 20];  // stage units down, one finger each
      const touches = (k) => grips.map((g, i) => ({ x: g.x, y: g.y + (steps[i] * k * pxPerUnit) / 4,
                                                    id: i + 1 }));
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: touches(0) });
      for (let k = 1; k <= 4; ++k) {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: touches(k) });
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      const after = await waitState(page, (s) =>
        knobs.every((k, i) => Math.abs(s.controls[k].y - before.controls[k].y - steps[i]) < 1.5),
      'both faders to follow their fingers').catch(async (e) => {
        const s = await state(page);
        throw new Error(`${e.message}: moved ${knobs.map((k) => s.controls[k].y -
                                                                 before.controls[k].y)}`);
      });
      assert.equal(after.controls.volume_mc.y, before.controls.volume_mc.y, 'no other fader moved');

      // The soft keyboard: its text comes without key events and still plays the key map.
      await tap(page, 'show');
      await waitState(page, (s) => s.focus !== null, 'the keyboard focus');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'softkeys');
      await page.keyboard.insertText('s');
      await waitSound(page, true, 'typed s switches channel 2 on');
      assert.equal(await page.evaluate(() => document.getElementById('softkeys').value), '');
      await page.keyboard.insertText('s');
      await waitSound(page, false, 'typed s again switches it off');
      await tap(page, 'hide');
      await waitState(page, (s) => s.focus === null, 'the focus to clear');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'softkeys');

      // A link from the menu opens in a new tab.
      await tap(page, 'showmenu');
      await waitState(page, (s) => s.controls.facebook_mc.shown, 'the menu');
      await tap(page, 'facebook_mc');
      const links = await waitState(page, (s) => s.links.length > 0, 'a link');
      const opened = await page.evaluate(() => window.__orv.opened);
      assert.deepEqual(opened, [[links.links[0], '_blank', 'noopener,noreferrer']]);

      // The exit button ends the loop: the closed screen, and no more sound.
      await tap(page, 'exiter');
      await until(log, (l) => l.screen.includes('closed'), 'the closed screen');
      const end = await state(page);
      assert.equal(end.ended, true);
      assert.equal(end.exitCode, 0);
      assert.equal(await page.locator('#closed').isVisible(), true);
      assert.equal(await page.locator('#canvas').isVisible(), false);
      await pageFrames(page);
      assert.equal((await state(page)).frames, end.frames, 'no frame after the end');
      await until(log, (l) => l.audio.includes('closed'), 'the audio context to close');
      const made = await page.evaluate(() => [window.__orv.scriptProcessors, window.__orv.worklets]);
      assert.deepEqual(made, [0, 1], 'one audio worklet node and never a script processor');
      assert.deepEqual(log.errors, []);
    });

  // The engine's WebAssembly module in a page of its own, in its test-only build: its SIMD
  // kernels against the scalar ones, and a busy scene (thirty loops, one-shots, ramps)
  // rendered quantum after quantum. The shipped module carries none of those checks, and the
  // site serves no test module.
  it('mixes in WebAssembly SIMD, the same bits as the scalar kernels', async () => {
    const shipped = WebAssembly.Module.exports(
      new WebAssembly.Module(fs.readFileSync(path.join(SITE, 'orvane_audio.wasm'))));
    assert.ok(shipped.some((e) => e.name === 'orv_wk_render'), 'the shipped module renders');
    assert.deepEqual(shipped.filter((e) => /check|bench|mix_only|form_name|kernels_name/.test(e.name)), [],
      'the shipped module exports no checks or benchmarks');
    assert.ok(!fs.existsSync(path.join(SITE, 'orvane_audio_checks.wasm')), 'no test module served');
    const r = await h.quantumScene(2000, false, CHECKS_MODULE);
    assert.equal(r.mismatches, 0, 'every SIMD form equals the scalar kernels bit for bit');
    assert.ok(r.forms >= 1, 'a SIMD form was compared');
    assert.equal(r.kernels, 'wasm-simd128', 'the engine mixes with WebAssembly SIMD');
    assert.equal(r.refused, 0, 'every batch of the scene reached the engine');
    assert.equal(r.late, 0, 'every batch of the scene applied on its frame');
    assert.ok(r.peak > 0.5 && r.peak <= 1, `the busy scene drives the limiter (peak ${r.peak})`);
  });

  // What leaves the worklet is what the engine renders of the batches it was handed, sample
  // for sample, also across a 50 ms stall of the page's thread; and the song generator's
  // ticks, 3750 ms apart, are stamped exactly a loop apart (give or take what the mapping
  // moved by meanwhile, which it records).
  it('renders the engine\'s own mix in an audio worklet, ticks to the sample', async () => {
    const { context, page, log } = await openPage({ width: 1280, height: 800 });
    await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
    await startSound(page, log);
    await page.keyboard.press('a');  // a loop sounding under what the generator brings in
    await waitSound(page, true, 'A switches channel 1 on');
    await tap(page, 'songgen');
    await waitRendered(page, 300 * FRAMES_PER_MS, 'the generator under way');
    const capture2s = await startCapture(page, 2 * 48000);
    // Into the capture, a stall of the page's thread.
    await waitRendered(page, 600 * FRAMES_PER_MS, 'the capture under way');
    await page.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 100));
      const t0 = performance.now();
      while (performance.now() - t0 < 50) { /* the page's thread stalls */ }
    });
    const capture = await capture2s.result();
    // The generator's start (its voicetag) and its next two ticks.
    const voicetag = BANK.findIndex((b) => b.name === 'voicetag');
    const hasStart = (b) => b.commands.some((c) => c.kind === 'start' && c.sound === voicetag);
    const switchesOn = (b) => b.commands.some((c) => c.kind === 'set' && c.left === 1);
    // Logged until the batches reach past the second tick (by 400 ms: the mapping's moves).
    let batches;
    let start;
    const end = Date.now() + WAIT_MS + 2 * 3750;
    for (;;) {
      const logged = await captureWorklet(page, 128);
      batches = logged.batches.map((b) => ({ before: b.before, commands: commandsOf(b.data) }));
      start = batches.find(hasStart);
      assert.ok(start, 'the generator started with its voicetag');
      const last = Math.max(...batches.map((b) => b.commands[0].frame));
      if (last > start.commands[0].frame + 2 * TICK_FRAMES + 400 * 48) break;
      assert.ok(Date.now() < end, 'batches logged past the generator\'s second tick');
      await waitRendered(page, 500 * FRAMES_PER_MS);
    }
    const ticks = batches.filter(switchesOn);
    // Every offset the mapping took (its history holds them all here): a tick k loops after
    // the start lies k loops after it, give or take the difference of two of them.
    const offsets = (await state(page)).audio.offsets;
    const moves = new Set();
    for (const a of offsets) for (const b of offsets) moves.add(a - b);
    const at = start.commands[0].frame;
    for (const k of [1, 2]) {
      const tick = ticks.find((b) => moves.has(b.commands[0].frame - at - k * TICK_FRAMES));
      assert.ok(tick, `a batch switching a channel on ${k} loop(s) after the generator's ` +
                      `start: ticks at ${ticks.map((b) => b.commands[0].frame - at)} frames ` +
                      `after it, the mapping's offsets ${offsets}`);
    }
    // Sample for sample what the engine renders offline of the same batches, with the
    // sounds the page handed to its audio (the pack as the page decoded it).
    const sounds = new Map();
    for (const s of BANK) {
      const b64 = await page.evaluate(async (name) => {
        const pcm = (await orvane.sounds()).get(name);
        const bytes = new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
          text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        return btoa(text);
      }, s.name);
      const bytes = Buffer.from(b64, 'base64');
      sounds.set(s.name, new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2));
    }
    const offline = renderOffline({ webDir: __dirname, wasmFile: path.join(SITE, 'orvane_audio.wasm'),
                                    sounds, capture });
    assert.ok(capture.left.some((x) => x !== 0), 'the captured mix sounds');
    let first = -1;
    for (let i = 0; i < offline.length && first < 0; ++i) {
      if (!Object.is(offline[i], capture.left[i])) first = i;
    }
    assert.equal(first, -1, `the worklet's output differs from the engine's from frame ${
      capture.first + first} on (${capture.left[first]} vs ${offline[first]})`);
    assert.deepEqual(log.errors, []);
    await context.close();
  });

  // A pack chosen through the pack control while two loops play: the first load left it
  // out; it downloads when chosen (the old pack playing on, the control showing how far it
  // has come), comes in sample for sample as the engine renders the same switch offline with
  // the pack's decoded sounds, the pads take its names; the list closes at a touch outside;
  // and once played it loads with no network.
  it('switches packs while it plays, in time, and offline once played', async () => {
    const own = await serve(SITE);
    const manifest = (dir) => fs.readFileSync(path.join(SITE, dir, 'manifest.tsv'), 'utf8')
      .split('\n').filter((l) => l).map((l) => l.split('\t')[1]);
    const house = manifest('pack');
    const techno = manifest('packs/techno');
    try {
      const { context, page, log } = await openPage({ width: 1280, height: 800 },
        { base: own.base, path: '/' });
      await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
      await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
      assert.deepEqual(own.requests.filter((r) => r.url.startsWith('/packs/')), [],
        'the first load and the service worker\'s install leave the other packs out');
      await startSound(page, log);
      let s = await state(page);
      assert.equal(s.controls.pack.text, 'PACK: HOUSE');
      assert.equal(s.controls.happer2.text, house[1]);
      await tap(page, 'happer2');
      await tap(page, 'happer5');
      await waitSound(page, true, 'pads 2 and 5 play');
      // A touch outside the open list closes it, and the loops play on.
      await tap(page, 'pack');
      await waitState(page, (x) => x.controls.packitem2.shown, 'the list of packs');
      await page.touchscreen.tap(5, 5);
      await waitState(page, (x) => !x.controls.packitem1.shown, 'the list to close');

      own.hold(/^\/packs\/techno\/b30\.opus$/);  // the download stays under way
      await tap(page, 'pack');
      s = await waitState(page, (x) => x.controls.packitem2.shown, 'the list of packs');
      assert.equal(s.controls.packitem2.text, 'TECHNO');
      await tap(page, 'packitem2');
      s = await waitState(page, (x) => /^PACK: TECHNO \d+%$/.test(x.controls.pack.text),
                          'the download\'s progress on the pack control');
      assert.ok(!s.controls.packitem2.shown, 'the list closed');
      assert.equal(s.controls.happer2.text, house[1], 'the old pack plays on meanwhile');
      await waitSound(page, true, 'the old pack sounds while the new one downloads');
      // The mix from before the rest of the download on, well past the switch.
      const captured = await startCapture(page, 10 * 48000);
      own.release();
      s = await waitState(page, (x) => x.controls.pack.text === 'PACK: TECHNO', 'the new pack');
      assert.deepEqual([2, 5, 30].map((n) => s.controls[`happer${n}`].text),
                       [2, 5, 30].map((n) => techno[n - 1]), 'the pads say the new pack');
      assert.ok(s.controls.gg2.shown && s.controls.gg5.shown && !s.controls.gg3.shown,
                'the same loops on');
      const capture = await captured.result();

      // Sample for sample the engine's render of the same batches and the same switch.
      const pcmOf = async (pack) => {
        const out = new Map();
        for (const b of BANK) {
          const b64 = await page.evaluate(async ([p, name]) => {
            window.__decoded = window.__decoded || {};
            if (!window.__decoded[p]) window.__decoded[p] = orvane.decodedPack(p);
            const pcm = (await window.__decoded[p]).get(name);
            const bytes = new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength);
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000) {
              text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
            }
            return btoa(text);
          }, [pack, b.name]);
          const bytes = Buffer.from(b64, 'base64');
          out.set(b.name, new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2));
        }
        return out;
      };
      const banked = capture.batches.filter((b) => b.bank !== undefined);
      assert.equal(banked.length, 1, 'one bank handed to the worklet');
      const swapAt = banked[0].before;
      assert.ok(swapAt > capture.first && swapAt < capture.first + capture.left.length,
                'the switch lies inside the captured stretch');
      const sounds = await pcmOf('house');
      const banks = new Map([[banked[0].bank, await pcmOf('techno')]]);
      const wasmFile = path.join(SITE, 'orvane_audio.wasm');
      const offline = renderOffline({ webDir: __dirname, wasmFile, sounds, capture, banks });
      let first = -1;
      for (let i = 0; i < offline.length && first < 0; ++i) {
        if (!Object.is(offline[i], capture.left[i])) first = i;
      }
      assert.equal(first, -1, `the worklet's output differs from the engine's from frame ${
        capture.first + first} on (${capture.left[first]} vs ${offline[first]})`);
      // ... and the new pack is what sounds after it: without the switch the mix differs.
      const unswitched = renderOffline({ webDir: __dirname, wasmFile, sounds,
        capture: { ...capture, batches: capture.batches.filter((b) => b.bank === undefined) },
        banks });
      const tail = capture.left.length - (swapAt - capture.first) - 2000;
      let differ = 0;
      for (let i = capture.left.length - tail; i < capture.left.length; ++i) {
        if (unswitched[i] !== capture.left[i]) ++differ;
      }
      assert.ok(differ > tail / 2, `the new pack sounds after the switch (${differ} of ${tail})`);
      assert.ok(capture.left.slice(-tail).some((x) => Math.abs(x) > 0.01), 'and it is loud');

      // Kept by the service worker: offline, a new start switches to it.
      const version = await page.evaluate(() => ORVANE_BUILD.version);
      await page.waitForFunction(async (v) => {
        const cache = await caches.open(`orvane-${v}`);
        const kept = (await cache.keys()).filter((r) => new URL(r.url).pathname.startsWith('/packs/techno/'));
        return kept.length === 34;
      }, version, { timeout: WAIT_MS, polling: 100 });
      await context.setOffline(true);
      own.close();
      own.dropConnections();
      const asked = own.requests.length;
      log.screen.length = 0;
      await page.reload();
      await until(log, (l) => l.screen.includes('app'), 'the first frame offline', START_MS);
      await startSound(page, log);
      await tap(page, 'happer2');
      // A pack never played cannot come with no network: it says so, the old one plays on.
      await tap(page, 'pack');
      await waitState(page, (x) => x.controls.packitem3.shown, 'the list of packs offline');
      await tap(page, 'packitem3');
      s = await waitState(page, (x) => x.controls.pack.text === 'PACK FAILED', 'the refusal');
      assert.equal(s.controls.happer2.text, house[1]);
      await waitSound(page, true, 'the old pack plays on');
      await tap(page, 'pack');
      await waitState(page, (x) => x.controls.packitem2.shown, 'the list of packs offline');
      await tap(page, 'packitem2');
      s = await waitState(page, (x) => x.controls.pack.text === 'PACK: TECHNO',
                          'the pack played before, offline');
      assert.equal(s.controls.happer2.text, techno[1]);
      await waitSound(page, true, 'it sounds offline');
      assert.equal(own.requests.length, asked, 'nothing reached the server');
      assert.ok(log.errors.some((e) => /pack electro: .*packs\/electro\//.test(e)),
                `the refusal names the pack and its file: ${log.errors}`);
      assert.deepEqual(log.errors.filter((e) => !/ERR_INTERNET_DISCONNECTED|ERR_FAILED|pack electro: /.test(e)),
                       []);
      await context.close();
    } finally {
      own.release();
      own.close();
    }
  });

  describe('then', { concurrency: true }, () => {
    it('records the mix as heard to a FLAC the page hands over', async () => {
      const { context, page, log } = await openPage({ width: 1280, height: 800 });
      await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
      await startSound(page, log);
      await tap(page, 'happer2');
      await tap(page, 'happer3');
      await waitSound(page, true, 'pads 2 and 3 play');
      // The display's beat follows the loops as they are heard: it moves through the bars.
      const beats = new Set();
      await waitState(page, (s) => {
        beats.add(s.beat);
        return beats.has(-1) || beats.size >= 3;
      }, 'the beat to move');
      assert.ok(!beats.has(-1), `beats seen: ${[...beats]}`);
      // The mix as it leaves the worklet, over the take and well before and after it.
      const captured = await startCapture(page, 10 * 48000);
      await waitRendered(page, 300 * FRAMES_PER_MS, 'the capture under way');
      await tap(page, 'mixrec');
      await waitState(page, (s) => s.controls.mixrec.selected, 'REC MIX to light');
      await waitRendered(page, 1000 * FRAMES_PER_MS, 'a second of the take');
      // Headless chromium has no share sheet for files: the take is downloaded.
      const downloaded = page.waitForEvent('download', { timeout: WAIT_MS });
      await tap(page, 'mixrec');
      const download = await downloaded;
      const note = await waitState(page, (s) => s.controls.mixrecnote.shown, 'the note');
      assert.ok(!note.controls.mixrec.selected, 'REC MIX is dark again');
      const where = path.join(os.tmpdir(), `orvane-take-${process.pid}.flac`);
      await download.saveAs(where);
      assert.match(download.suggestedFilename(), /^orvane-\d{8}-\d{6}\.flac$/);
      const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries',
        'stream=codec_name,sample_rate,channels,bits_per_raw_sample', '-of', 'json', where]));
      assert.deepEqual(probe.streams[0], { codec_name: 'flac', sample_rate: '48000', channels: 2,
                                           bits_per_raw_sample: '24' });
      const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', where, '-f', 'f32le', '-'],
                               { maxBuffer: 64 << 20 });
      fs.rmSync(where, { force: true });
      const take = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.length / 4);
      const frames = take.length / 2;
      // About the second the worklet rendered while REC MIX was lit.
      assert.ok(frames > 0.5 * 48000, `${frames} frames between the taps`);
      // Exactly what left the worklet: the take's left channel is a stretch of the captured
      // mix, to 24-bit rounding.
      const capture = await captured.result();
      const step = 0.5 / 8388608 + 1e-9;
      let at = -1;
      for (let k = 0; k + frames <= capture.left.length && at < 0; ++k) {
        let i = 0;
        while (i < frames && Math.abs(take[2 * i] - capture.left[k + i]) <= step) ++i;
        if (i === frames) at = k;
      }
      assert.ok(at >= 0, 'the take is the mix that left the worklet, sample for sample');
      console.log(`REC MIX in the page: a take of ${frames} frames, the worklet's output from ` +
                  `its frame ${capture.first + at} on to 24-bit rounding`);
      assert.ok(take.some((x) => Math.abs(x) > 0.01), 'the take holds the loops');
      // Where the browser has a share sheet for files, the take goes there instead.
      await page.evaluate(() => {
        navigator.canShare = (d) => Boolean(d && d.files && d.files.length === 1);
        navigator.share = async (d) => { window.__orvShared = d.files[0]; };
      });
      await tap(page, 'mixrec');
      await waitState(page, (s) => s.controls.mixrec.selected, 'REC MIX to light again');
      await waitRendered(page, 500 * FRAMES_PER_MS, 'half a second of the second take');
      await tap(page, 'mixrec');
      const handed = await page.waitForFunction(() => window.__orvShared &&
        [window.__orvShared.name, window.__orvShared.type, window.__orvShared.size], null,
      { timeout: WAIT_MS });
      const [name, type, size] = await handed.jsonValue();
      assert.match(name, /^orvane-\d{8}-\d{6}(-2)?\.flac$/);
      assert.equal(type, 'audio/flac');
      assert.ok(size > 1000, `${size} bytes shared`);
      assert.equal(await page.evaluate(() => orvane.recordings.length), 2);
      assert.deepEqual(log.errors, []);
      await context.close();
    });

    it('fills a landscape screen from 4:3 to 21:9 and asks to turn the device in portrait',
      async () => {
        // 2:1, 16:10 and 4:3 filled; 8:7 with bars above and below, 2.75:1 with bars at the
        // sides.
        for (const [w, hh] of [[1000, 500], [800, 700], [1280, 800], [1024, 768], [2200, 800]]) {
          const { context, page, log } = await openPage({ width: w, height: hh });
          await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
          const box = await page.locator('#canvas').boundingBox();
          const stage = (await state(page)).stage;
          assert.equal(stage.w, stageWidthFor(w, hh), `${w}x${hh}: stage ${stage.w} wide`);
          assert.equal(stage.h, stageHeightFor(w, hh), `${w}x${hh}: stage ${stage.h} tall`);
          const scale = Math.min(w / stage.w, hh / stage.h);
          const near = (a, b) => Math.abs(a - b) < 1.5;
          assert.ok(near(box.width, stage.w * scale) && near(box.height, stage.h * scale),
            `${w}x${hh}: canvas shown at ${box.width}x${box.height}`);
          assert.ok(near(box.x, (w - box.width) / 2) && near(box.y, (hh - box.height) / 2),
            `${w}x${hh}: canvas at ${box.x},${box.y}, not centred`);
          // Drawn at the size it is shown, not stretched from another.
          const pixels = await page.evaluate(() => [Module.canvas.width, Module.canvas.height]);
          assert.ok(near(pixels[0], box.width) && near(pixels[1], box.height),
            `${w}x${hh}: canvas drawn at ${pixels} for ${box.width}x${box.height}`);
          assert.equal(await page.locator('#turn').isVisible(), false);
          assert.deepEqual(log.errors, []);
          await context.close();
        }
        const { context, page, log } = await openPage({ width: 400, height: 800 });
        await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
        assert.equal(await page.locator('#turn').isVisible(), true);
        assert.equal(await page.locator('#turn').innerText(), 'turn your device');
        await page.setViewportSize({ width: 800, height: 400 });
        assert.equal(await page.locator('#turn').isVisible(), false);
        await context.close();
      });

    // A page that goes to the background is the app's deactivation: ignored during the intro,
    // the end of the app once the intro's last timer has run.
    it('ends the app when the page is hidden, once deactivation counts', async () => {
      const { context, page, log } = await openPage({ width: 1280, height: 800 });
      await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
      await setHidden(page, true);
      await setHidden(page, false);
      await waitFrames(page);
      assert.equal((await state(page)).ended, false, 'early deactivation is ignored');
      // Handled within the event itself: a hidden page gets no animation frame to do it in.
      // Until the intro's last timer has run (late, on a busy machine), a hidden page is still
      // ignored: the page is shown again and hidden once more until the app ends.
      const end = Date.now() + DEACTIVATION_ARMED_MS + WAIT_MS;
      let s;
      for (;;) {
        await setHidden(page, true);
        s = await state(page);
        if (s.ended || Date.now() > end) break;
        await setHidden(page, false);
        await page.waitForTimeout(500);
      }
      assert.equal(s.ended, true);
      assert.equal(s.exitCode, 0);
      await until(log, (l) => l.screen.includes('closed'), 'the closed screen');
      assert.deepEqual(log.errors, []);
      await context.close();
    });
  });

  // The page around the app: what a visitor downloads and waits for, what is kept for offline
  // use, the life cycle and the page's safety. Each case runs in a context of its own and,
  // where it counts requests or goes offline, on a server of its own.
  // The phone's own cases (web/browser_phone.js); their screenshots land beside the site.
  require('./browser_phone.js')(path.join(SITE, '..', 'phone-screens'));
  // The session kept in the page's storage: restore and SAVE LAST (web/browser_session.js).
  require('./browser_session.js')();

  describe('the page around the app', () => {
    it('downloads behind a progress bar that counts the bytes up to one total', async () => {
      const { context, page, log, transferred } = await openOnSlowLink();
      await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
      const atStart = { ...transferred };
      // The loading screen counted the bytes up to one total, the real download's.
      const counts = log.progress.map((text) => /^loading ([\d.]+) of ([\d.]+) MB$/.exec(text))
        .filter(Boolean).map((m) => [Number(m[1]), Number(m[2])]);
      assert.ok(counts.length >= 2, `progress shown ${counts.length} times: ${log.progress}`);
      assert.ok(counts.every(([, total]) => total === counts[0][1]), 'one total');
      assert.ok(counts.every(([done], i) => i === 0 || done >= counts[i - 1][0]), 'rising');
      assert.ok(counts[0][1] >= atStart.bytes / 1e6 - 0.1, 'the total is the real download');

      // The first touch starts the sound.
      await page.touchscreen.tap(422, 195);
      await until(log, (l) => l.audio.includes('running'), 'the audio context to run');
      assert.deepEqual(log.errors, []);
      assert.deepEqual(log.csp, []);
      await context.close();
    });

    it('plays again after the end from the pack in memory, with no download', async () => {
      const own = await serve(SITE);
      try {
        const { context, page, log } = await openPage({ width: 1280, height: 800 },
          { base: own.base });
        await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
        await page.touchscreen.tap(640, 400);
        await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
        const cdp = await context.newCDPSession(page);
        // Event listeners on the page once each app has ended, and while the next one runs.
        const closedListeners = [];
        const runningListeners = [];
        for (let round = 1; round <= 2; ++round) {
          await tap(page, 'exiter');
          await until(log, (l) => l.screen.filter((x) => x === 'closed').length === round,
            'the closed screen');
          assert.equal(await page.locator('#closed').innerText(), 'tap to play again');
          closedListeners.push(await listenerCounts(cdp));
          const asked = own.requests.length;
          await page.touchscreen.tap(640, 400);
          await until(log, (l) => l.screen.filter((x) => x === 'app').length === round + 1,
            'the app again', START_MS);
          assert.equal(own.requests.length, asked, 'no request for a new start');
          // A new app from its start: the intro, every loop muted, then a key plays.
          const fresh = await state(page);
          assert.equal(fresh.ended, false);
          assert.equal(fresh.controls.intro.shown, true);
          await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
          await waitSound(page, false, 'every loop starts muted again');
          await page.keyboard.press('a');
          await waitSound(page, true, 'A switches channel 1 on in the new app');
          await page.keyboard.press('a');
          runningListeners.push(await listenerCounts(cdp));
        }
        // Nothing of an ended app is still listening on the page.
        assert.deepEqual(closedListeners[1], closedListeners[0]);
        assert.deepEqual(runningListeners[1], runningListeners[0]);
        assert.deepEqual(log.errors, []);
        await context.close();
      } finally {
        own.close();
      }
    });

    // Three at a time: eight apps starting at once on a machine shared with other work would
    // spend their time waiting for each other.
    describe('then', { concurrency: 3 }, () => {
      it('lays the stage over a phone: pads 48 CSS px wide or more, labels 11 CSS px or fit',
        async () => {
          const { context, page, log } = await openPage(PHONE, {
            contextOptions: { isMobile: true, deviceScaleFactor: 3 },
          });
          await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
          // The whole screen, no bars.
          const box = await page.locator('#canvas').boundingBox();
          const near = (a, b) => Math.abs(a - b) < 1.5;
          assert.ok(near(box.x, 0) && near(box.y, 0) && near(box.width, PHONE.width) &&
                    near(box.height, PHONE.height), `canvas at ${JSON.stringify(box)}`);
          const start = await state(page);
          assert.equal(start.stage.w, stageWidthFor(PHONE.width, PHONE.height));
          const cssPerUnit = box.width / start.stage.w;
          for (let n = 1; n <= 30; ++n) {
            const pad = start.controls[`happer${n}`];
            assert.ok(pad.w * cssPerUnit >= 48, `pad ${n}: ${pad.w * cssPerUnit} CSS px wide`);
          }
          // Every panel opened the way a finger opens it, so that every label is drawn.
          await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
          await tap(page, 'vcontrol');
          await waitState(page, (s) => !s.controls.covers.shown, 'the mixer to open');
          await tap(page, 'happer5');
          await waitState(page, (s) => s.controls.studderControl.shown, 'the stutter toggle');
          await tap(page, 'studderControl');
          await waitState(page, (s) => s.controls.studderHold.shown, 'the stutter panel');
          await tap(page, 'blinker5');
          await waitState(page, (s) => s.controls.blinkerstop5.shown, 'the gate to run');
          await tap(page, 'showkeys');
          await waitState(page, (s) => s.controls.keyss.shown, 'the key map');
          await waitFrames(page);
          await tap(page, 'showkeys');
          await tap(page, 'showmenu');
          await waitState(page, (s) => s.controls.options_mc.shown, 'the menu');
          await waitFrames(page);
          await tap(page, 'showmenu');
          await tap(page, 'show');
          await waitState(page, (s) => s.controls.hide.shown, 'the keyboard button');
          await waitFrames(page);
          await tap(page, 'hide');
          await tap(page, 'sharey');
          await waitState(page, (s) => s.controls.sharebox.shown, 'the share box');
          await waitFrames(page);
          const end = await state(page);
          const sizes = Object.entries(end.controls).filter(([, c]) => c.label !== undefined);
          // 11 CSS px at least, but for a pad's name with a word wider than the pad, which
          // shrinks (never below 6) rather than break the word or run over the next pad; a
          // button's label drops its marks or takes the regular weight, the status line its
          // short form, the promotion's title the icon's room, to stay at 11.
          const shrunk = [];
          for (const [name, c] of sizes) {
            const css = c.label * cssPerUnit;
            assert.ok(css >= 6 - 1e-9, `${name}: a label ${css.toFixed(2)} CSS px tall`);
            if (css < 11 - 1e-9) shrunk.push(`${name} ${css.toFixed(1)}`);
          }
          console.log(`labels set smaller to fit at ${PHONE.width}x${PHONE.height}: ${shrunk}`);
          assert.deepEqual(shrunk.filter((s) => !s.startsWith('happer')), [],
            `labels other than pads' names shrunk: ${shrunk}`);
          const drawn = new Set(sizes.map(([name]) => name));
          const expected = ['syncer', 'stopper', 'randommix', 'songgen', 'studderControl',
            'showkeys', 'mixsize_caption', 'display', 'rec', 'show', 'hide', 'showmenu',
            'siblingapp', 'exiter', 'play_mc', 'facebook_mc', 'moreapps_mc', 'soundcloud',
            'options_mc', 'keylegend', 'sharey', 'facebookshare', 'twittershare', 'googleshare',
            'closeme', 'promo', 'promobutton', 'vcontrol', 'covers', 'logohead', 'intro',
            'blinker5', 'blinkerstop5', 'balancegroove_mc', 'balancegroove_mc30'];
          for (let n = 1; n <= 30; ++n) expected.push(`happer${n}`, `keycap${n}`);
          for (let k = 2; k <= 8; ++k) expected.push(`num${k}`);
          assert.deepEqual(expected.filter((name) => !drawn.has(name)), [], 'labels not drawn');
          assert.deepEqual(log.errors, []);
          await context.close();
        });

      it('tells a page opened from a plain http address that it needs a secure one', async () => {
        // A name that is not this machine's to the browser, as a phone on the same network
        // sees the computer: the page is no secure context there.
        const lan = await chromium.launch({ executablePath: chromiumPath(),
          args: ['--host-resolver-rules=MAP orvane-lan.test 127.0.0.1'] });
        const own = await serve(SITE);
        try {
          const context = await lan.newContext({ hasTouch: true, viewport: PHONE });
          const page = await context.newPage();
          const origin = `http://orvane-lan.test:${own.address().port}`;
          await page.goto(`${origin}/`);
          await page.waitForFunction(() => document.body.className === 'failed', null,
            { timeout: START_MS });
          assert.equal(await page.evaluate(() => isSecureContext), false);
          assert.equal(await page.locator('#failed-title').innerText(), 'Orvane needs a secure page');
          assert.match(await page.locator('#failed-reason').innerText(),
            new RegExp(`https:// or from localhost, not from ${origin.replace(/\./g, '\\.')}`));
          // Nothing of the app or its pack was downloaded for nothing.
          const asked = own.requests.map((r) => r.url.replace(/\?.*/, ''));
          assert.deepEqual(asked.filter((u) => /\.(wasm|opus|flac|bmp)$/.test(u)), []);
        } finally {
          await lan.close();
          own.close();
        }
      });

      it('decodes the pack in every browser alike: the native decode, cut to exact loops ' +
         'that wrap without a seam', async () => {
        const { context, page, log } = await openPage({ width: 1280, height: 800 });
        await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
        // What the page keeps of each sound, and whether the browser's own decoder had a part.
        const kept = await page.evaluate(async () => {
          const out = {};
          for (const [name, pcm] of await orvane.sounds()) {
            const d = await crypto.subtle.digest('SHA-256', pcm);
            out[name] = { frames: pcm.length / 2, hash: Array.from(new Uint8Array(d),
              (b) => b.toString(16).padStart(2, '0')).join('') };
          }
          return out;
        });
        assert.equal(Object.keys(kept).length, 33);
        const sounds = JSON.parse(fs.readFileSync(path.join(SITE, 'pack', 'pack.json'))).sounds;
        for (const sound of sounds) {
          const where = `${sound.name} (${sound.opus.file})`;
          assert.equal(kept[sound.name].frames, sound.frames, `${where}: frames`);
          // Sample for sample the machine's libopus, cut where pack.json says.
          const pcm = cut16(nativeOpus(path.join(SITE, 'pack', sound.opus.file)),
            sound.opus.lead, sound.frames);
          assert.equal(kept[sound.name].hash, sha256(pcm), `${where}: not the native decode`);
          if (!sound.loop) continue;
          assert.equal(sound.frames, 180000, `${where}: a loop of ${sound.frames} frames`);
          if (!PACK) continue;
          for (const c of loopFit(pcm, originalSound(path.join(PACK, `${sound.name}.wav`)))) {
            assert.ok(c.seam <= c.maxStep,
              `${where}: a step of ${c.seam} across the seam, at most ${c.maxStep} inside`);
            // Lined up with the original to the frame: an encoder delay left in would put the
            // best match 312 frames away, a cut one frame off at lag 1.
            assert.equal(c.bestLag, 0, `${where}: best match ${c.bestLag} frames off`);
            // Tonal loops keep their waveform to a correlation near 1, noisy ones (hats,
            // shakers) much less: the codec keeps their spectrum, not their samples.
            assert.ok(c.correlation > 0.5, `${where}: correlation ${c.correlation}`);
          }
        }
        assert.equal(sounds.filter((s) => s.loop).length, 30);
        assert.deepEqual(log.errors, []);
        await context.close();
      });

      it('names the sound it cannot decode, and starts nothing', async () => {
        const sound = JSON.parse(fs.readFileSync(path.join(SITE, 'pack', 'pack.json'))).sounds[0];
        const good = fs.readFileSync(path.join(SITE, 'pack', sound.opus.file));
        // Of the size the build lists, so that only the decoder can tell.
        const broken = Buffer.from(good);
        for (let i = broken.length >> 2; i < (broken.length >> 2) + 64; ++i) broken[i] ^= 0x5a;
        const cases = [
          [Buffer.alloc(good.length, 7), 'not an Ogg Opus stream'],
          // Pages whose checksums fail are left out: the stream decodes short.
          [broken, `decodes to \\d+ frames, not ${sound.opus.total}`],
        ];
        for (const [body, reason] of cases) {
          const { context, page, log } = await openPage({ width: 1280, height: 800 }, {
            beforeLoad: (ctx, p) => p.route(`**/pack/${sound.opus.file}?*`,
              (route) => route.fulfill({ status: 200, contentType: 'audio/ogg', body })),
          });
          await page.waitForFunction(() => document.body.className === 'failed', null,
            { timeout: START_MS });
          assert.match(await page.locator('#failed-reason').innerText(),
            new RegExp(`^pack/${sound.opus.file}: ${reason}$`));
          assert.equal(await page.evaluate(() => orvane.starts), 0);
          assert.ok(log.errors.every((e) => e.includes(sound.opus.file)), log.errors.join('; '));
          await context.close();
        }
      });

      it('starts and plays with no network after the first visit', async () => {
        const own = await serve(SITE);
        try {
          const { context, page, log } = await openPage({ width: 1280, height: 800 },
            { base: own.base, path: '/' });
          await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
          await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
          const caches = await page.evaluate(() => caches.keys());
          assert.equal(caches.length, 1, `caches: ${caches}`);
          const version = await page.evaluate(() => ORVANE_BUILD.version);
          assert.equal(caches[0], `orvane-${version}`);
          // Installable as the browser judges it (but for this test's private context), its
          // manifest read without a fault.
          const cdp = await context.newCDPSession(page);
          const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
          assert.deepEqual(installabilityErrors.filter((e) => e.errorId !== 'in-incognito'), []);
          const manifest = await cdp.send('Page.getAppManifest');
          assert.deepEqual(manifest.errors, []);
          const app = JSON.parse(manifest.data);
          assert.equal(app.name, 'Orvane');
          assert.equal(app.orientation, 'landscape');
          assert.equal(app.display, 'fullscreen');

          await context.setOffline(true);
          own.close();
          own.dropConnections();
          const asked = own.requests.length;
          log.screen.length = 0;
          await page.reload();
          await until(log, (l) => l.screen.includes('app'), 'the first frame offline', START_MS);
          assert.equal(own.requests.length, asked, 'nothing reached the server');
          assert.equal(await page.evaluate(() => Boolean(navigator.serviceWorker.controller)),
            true, 'the service worker served the page');
          // A file of the build asked for by its plain name (as a worklet's module may be)
          // comes from the cache too.
          const plain = await page.evaluate(async () => {
            const r = await fetch('orvane.wasm');
            return [r.status, (await r.arrayBuffer()).byteLength];
          });
          assert.deepEqual(plain, [200, fs.statSync(path.join(SITE, 'orvane.wasm')).size]);
          await page.touchscreen.tap(640, 400);
          await until(log, (l) => l.audio.includes('running'), 'the audio context to run');
          await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
          await page.keyboard.press('a');
          await waitSound(page, true, 'A switches channel 1 on, offline');
          assert.deepEqual(log.errors.filter((e) => !/ERR_INTERNET_DISCONNECTED/.test(e)), []);
          await context.close();
        } finally {
          own.close();
        }
      });

      it('replaces the cache of the last build, fetching only the files that changed',
        async () => {
          // A second build: the same site but for one icon and the version it makes.
          const next = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-site-'));
          const own = await serve(SITE);
          try {
            fs.cpSync(SITE, next, { recursive: true });
            fs.appendFileSync(path.join(next, 'icons', 'icon-512.png'), Buffer.from('next build'));
            execFileSync(process.execPath, [path.join(__dirname, 'tools', 'stamp-site.js'),
              __dirname, next], { stdio: 'ignore' });
            const { context, page, log } = await openPage({ width: 1280, height: 800 },
              { base: own.base, path: '/' });
            await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
            await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
            const first = await page.evaluate(() => caches.keys());

            own.setRoot(next);
            const asked = own.requests.length;
            // The service workers as the browser reports them, seen from a page of no site.
            const watcher = await context.newPage();
            const workers = await workerVersions(await context.newCDPSession(watcher));
            // The browser looks for a new worker on the next visit; it takes over once no page
            // of the old build is open: a page opened before then would be the old one's.
            await page.evaluate(() => navigator.serviceWorker.getRegistration()
              .then((r) => r.update()));
            const waiting = await workers.until((v) => v.status === 'installed',
              'the new build\'s worker to wait', START_MS);
            await page.close();
            await workers.until((v) => v.versionId === waiting.versionId &&
                                       v.status === 'activated',
            'the new build\'s worker to take over', START_MS);
            const again = await context.newPage();
            again.on('pageerror', (e) => log.errors.push('page error: ' + e.message));
            await again.goto(own.base + '/', { waitUntil: 'domcontentloaded', timeout: START_MS });
            await again.waitForFunction(() => document.body.className === '', null,
              { timeout: START_MS });
            const nextVersion = JSON.parse(fs.readFileSync(path.join(next, 'sw.js'), 'utf8')
              .match(/^const ORVANE_BUILD = (.*);$/m)[1]).version;
            await again.waitForFunction((want) => caches.keys()
              .then((k) => k.length === 1 && k[0] === want), `orvane-${nextVersion}`,
            { timeout: START_MS });
            assert.notDeepEqual(first, [`orvane-${nextVersion}`]);
            // Only the changed icon and what names it (the manifest, the loader's list, the page
            // and the worker) came over the network; every other file, for the new worker and
            // for the page it served, came from the last build's cache.
            const fetched = new Set(own.requests.slice(asked).map((r) => r.url.replace(/\?.*/, '')));
            assert.ok(fetched.has('/icons/icon-512.png') && fetched.has('/sw.js'), [...fetched]);
            const named = ['/icons/icon-512.png', '/index.html', '/loader.js',
              '/manifest.webmanifest', '/sw.js', '/'];
            assert.deepEqual([...fetched].filter((u) => !named.includes(u)), []);
            assert.deepEqual(log.errors, []);
            await context.close();
          } finally {
            own.close();
            fs.rmSync(next, { recursive: true, force: true });
          }
        });

      // Hidden, the page holds its sound; seen again, it plays on where the loops would be by
      // then: before the context runs again, within the page's handling of the event, the
      // engine is told to skip the time it stood still (measured on the page's clock around
      // the spell, to within what the mapping allows its reading of the render clock: the
      // fall-back and follow bands, a quantum). How far that took the loops against the
      // app's clock is the benchmark's figure; the skip's policy is tested natively on virtual
      // clocks (audio_frame_mapping_test).
      it('holds the sound while the page is hidden and skips the time it stood still',
        async () => {
          const { context, page, log } = await openPage({ width: 1280, height: 800 });
          await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
          await page.touchscreen.tap(640, 400);
          await until(log, (l) => l.audio.includes('running'), 'the audio context to run');
          await waitState(page, (s) => s.audio.loopPhase >= 0, 'the loops to report');
          const skippedBefore = (await state(page)).audio.skipped;
          const hid = await setHidden(page, true);
          await until(log, (l) => l.audio[l.audio.length - 1] === 'suspended', 'the sound held');
          const stoodBy = await page.evaluate(() => performance.now());
          await page.waitForTimeout(1500);  // the spell: nothing is waited for
          const shown = await setHidden(page, false);
          const skipped = shown.skipped - skippedBefore;
          const slackMs = 30;
          const least = (shown.before - stoodBy - slackMs) * FRAMES_PER_MS;
          const most = (shown.after - hid.before + slackMs) * FRAMES_PER_MS;
          console.log(`hidden ${(shown.before - hid.after).toFixed(0)} ms: the engine skipped ` +
                      `${skipped} frames on the return (${least.toFixed(0)}..${most.toFixed(0)})`);
          assert.ok(skipped >= least && skipped <= most, `skipped ${skipped} frames on the ` +
                    `return, not within ${least.toFixed(0)}..${most.toFixed(0)}`);
          await until(log, (l) => l.audio[l.audio.length - 1] === 'running', 'the sound again');
          assert.equal((await state(page)).ended, false, 'a hidden page in the intro ends nothing');
          await waitState(page, (s) => s.audio.loopPhase >= 0, 'the loops to report again');
          assert.deepEqual(log.errors, []);
          await context.close();
        });

      it('opens links in a new tab that cannot reach back to the app', async () => {
        const { context, page, log } = await openPage({ width: 1280, height: 800 },
          { realOpen: true });
        await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.fulfill({
          status: 200, contentType: 'text/html', body: '<!doctype html><title>away</title>',
        }));
        await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
        await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
        await tap(page, 'showmenu');
        await waitState(page, (s) => s.controls.facebook_mc.shown, 'the menu');
        const [tab] = await Promise.all([context.waitForEvent('page'), tap(page, 'facebook_mc')]);
        await tab.waitForLoadState();
        const links = (await state(page)).links;
        assert.equal(tab.url(), links[0]);
        assert.deepEqual(await tab.evaluate(() => [window.opener, document.referrer]), [null, '']);
        assert.equal((await state(page)).ended, false, 'the app goes on in its own tab');
        assert.deepEqual(log.errors, []);
        await context.close();
      });

      it('caps what the soft keyboard field hands to the app', async () => {
        const { context, page, log } = await openPage({ width: 1280, height: 800 });
        await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
        await waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
        await tap(page, 'show');
        await waitState(page, (s) => s.focus !== null, 'the keyboard focus');
        // A text far beyond any typing, put into the field the way a paste would.
        await page.evaluate(() => {
          const field = document.getElementById('softkeys');
          field.value = 'x'.repeat(1300000);
          field.dispatchEvent(new Event('input'));
        });
        const before = (await state(page)).frames;
        await waitState(page, (s) => s.frames > before + 10, 'frames after the text');
        assert.equal(await page.evaluate(() => document.getElementById('softkeys').value), '');
        await page.keyboard.insertText('s');
        await waitSound(page, true, 'typed s still switches channel 2 on');
        assert.deepEqual(log.errors, []);
        assert.deepEqual(log.csp, []);
        assert.equal(await page.locator('script:not([src])').count(), 0, 'no inline script');
        await context.close();
      });
    });
  });
});
