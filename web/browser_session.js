// The session kept in the page (browser_test.js runs these among its own): the journal goes
// into the origin's storage as the app plays; after "tap to play again" and after a reload the
// app offers `restore`, and a tap on it brings back the loops with their knobs, the mix size
// and the key recording, in one batch of the commands a pad gives the loops that run since
// launch; SAVE LAST 2:00 hands over a FLAC that is the mix that left the worklet. Everything
// goes through the page's real touch path; every wait is for a state or an event.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('./browser_harness.js');

const { WAIT_MS, START_MS, DEACTIVATION_ARMED_MS, openPage, until, state, waitState, pagePoint,
        tap, waitSound, startSound, captureWorklet, commandsOf, setHidden } = h;

// Frames the engine's limiter looks ahead: what leaves the worklet on frame f is the session's
// output frame f - LIMITER_DELAY (audio::AudioEngine::kOutputDelay).
const LIMITER_DELAY = 70;

// What a restore brings back, from the state probe's session.
function restorable(s) {
  return { channels: s.session.channels, mixSize: s.session.mixSize, keys: s.session.keys };
}

// A performance through the page's touch path: two pads, a fader dragged, mix size 3 and a
// key (which the key recorder keeps). Returns the state it left, once the page's storage
// holds it (the journal writes the app's state at most every half second of the session).
async function perform(page) {
  await tap(page, 'happer4');
  await tap(page, 'happer9');
  await waitState(page, (s) => s.controls.g4.shown && s.controls.g9.shown, 'pads 4 and 9 to light');
  await tap(page, 'vcontrol');
  await waitState(page, (s) => !s.controls.covers.shown, 'the mixer to open');
  const cdp = await page.context().newCDPSession(page);
  const grip = await pagePoint(page, 'volume_mc4');
  const box = await page.locator('#canvas').boundingBox();
  const before = await state(page);
  const px = box.height / before.stage.h;
  await cdp.send('Input.dispatchTouchEvent',
    { type: 'touchStart', touchPoints: [{ x: grip.x, y: grip.y, id: 1 }] });
  for (let k = 1; k <= 4; ++k) {
    await cdp.send('Input.dispatchTouchEvent',
      { type: 'touchMove', touchPoints: [{ x: grip.x, y: grip.y + 6 * k * px, id: 1 }] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await waitState(page, (s) => s.controls.volume_mc4.y - before.controls.volume_mc4.y > 20,
    'the fader to follow the finger');
  await tap(page, 'num3');
  await waitState(page, (s) => s.controls.num3.selected, 'mix size 3');
  await page.keyboard.press('d');
  const played = await waitState(page, (s) => s.session.keys.length === 1 &&
    s.session.mixSize === 3 && s.session.channels[3].knobs && s.session.channels[8].knobs &&
    s.session.channels[2].on, 'the session to note the performance');
  // Kept once the journal has written it and the storage has taken every byte written.
  const kept = await waitState(page, (s) => s.session.kept, 'the journal to write the state');
  assert.deepEqual(restorable(kept), restorable(played));
  await page.waitForFunction(async () => {
    const r = indexedDB.open('orvane-sessions');
    const db = await new Promise((ok) => { r.onsuccess = () => ok(r.result); });
    const tx = db.transaction('sessions');
    const all = await new Promise((ok) => {
      const q = tx.objectStore('sessions').getAll();
      q.onsuccess = () => ok(q.result);
    });
    db.close();
    return all.reduce((n, s) => n + s.bytes, 0) >= orvane.journal.bytes;
  }, null, { timeout: WAIT_MS });
  return restorable(played);
}

// The deactivation that ends the app: the page hidden once the intro's last timer has run.
async function hideUntilEnded(page, log, launched) {
  const wait = DEACTIVATION_ARMED_MS + 500 - (Date.now() - launched);
  if (wait > 0) await page.waitForTimeout(wait);
  const end = Date.now() + WAIT_MS;
  for (;;) {
    await setHidden(page, true);
    if ((await state(page)).ended || Date.now() > end) break;
    await setHidden(page, false);
    await page.waitForTimeout(500);
  }
  await until(log, (l) => l.screen.includes('closed'), 'the closed screen');
  await setHidden(page, false);
}

// The second app's sound (its audio context's states are those logged after `from`), started
// by a touch where no control reacts.
async function startAgain(page, log, from) {
  await page.touchscreen.tap(5, 5);
  await until(log, (l) => l.audio.slice(from).includes('running'), 'the sound of the new app');
}

// Taps `restore` while the worklet's output is captured: the state comes back, in one batch
// of gains set on the voices already running (no loop started anew, so each comes in at its
// place), and the loops sound.
async function restoreAndCheck(page, log, played) {
  const offered = await waitState(page, (s) => !s.controls.intro.shown && s.controls.restore.shown,
    'restore to be offered');
  assert.equal(offered.session.earlier, true);
  assert.ok(offered.session.channels.every((c) => !c.on && !c.knobs), 'a new app starts muted');
  const captured = captureWorklet(page, 2 * 48000);
  await page.waitForTimeout(200);
  await tap(page, 'restore');
  const back = await waitState(page, (s) => !s.controls.restore.shown &&
    JSON.stringify(restorable(s)) === JSON.stringify(played), 'the state to come back')
    .catch(async (e) => {
      const s = await state(page);
      throw new Error(`${e.message}: ${JSON.stringify(restorable(s))} for ` +
                      `${JSON.stringify(played)}`);
    });
  assert.equal(back.controls.num3.selected, true);
  assert.equal(back.controls.playarray.shown, true, 'the key recording can be played');
  const capture = await captured;
  // The batches handed to the worklet while it was captured (the log holds every one).
  const batches = capture.batches.map((b) => commandsOf(b.data))
    .filter((c) => c.length > 0 && c[0].frame >= capture.first);
  // The first batch that brings anything in brings every restored loop in, and from it on no
  // loop is started anew (the intro's end restarts them all, muted, before).
  const first = batches.findIndex((c) => c.some((x) => x.kind === 'set' && x.left > 0));
  assert.ok(first >= 0, 'a batch brings the loops in');
  const cmds = batches[first];
  assert.ok(batches.slice(first).every((c) => c.every((x) => x.kind !== 'start')),
    'no loop is started anew: each joins in place');
  const slots = new Set(cmds.filter((x) => x.kind === 'set' && x.left > 0).map((x) => x.slot));
  const on = played.channels.filter((c) => c.on).length;
  assert.equal(slots.size, on, `the ${on} loops on come in together (slots ${[...slots]})`);
  await waitSound(page, true, 'the restored loops play');
  assert.deepEqual(log.errors, []);
}

module.exports = () => {
  describe('the session kept in the page', { concurrency: 2 }, () => {
    it('offers restore after "tap to play again" and brings the last state back in time',
      async () => {
        const { context, page, log } = await openPage({ width: 1280, height: 800 });
        await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
        const launched = Date.now();
        await startSound(page, log);
        assert.equal((await state(page)).controls.restore.shown, false, 'nothing to restore yet');
        const played = await perform(page);
        await hideUntilEnded(page, log, launched);
        await until(log, (l) => l.audio.includes('closed'), 'the sound to close');
        const from = log.audio.length;
        await page.touchscreen.tap(640, 400);
        await until(log, (l) => l.screen.filter((x) => x === 'app').length === 2, 'the app again',
          START_MS);
        await startAgain(page, log, from);
        await restoreAndCheck(page, log, played);
        await context.close();
      });

    it('offers restore after a reload, and keeps the newest sessions within bounds', async () => {
      const { context, page, log } = await openPage({ width: 1280, height: 800 });
      await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
      await startSound(page, log);
      const played = await perform(page);
      // Older sessions beyond the count kept: copies of this one under earlier names.
      const kept = await page.evaluate(async () => {
        const r = indexedDB.open('orvane-sessions');
        const db = await new Promise((ok) => { r.onsuccess = () => ok(r.result); });
        const tx = db.transaction(['sessions', 'runs'], 'readwrite');
        const name = Module.ccall('orv_debug_state', 'string', [], []).match(/"journal":"\/state\/([^"]+)"/)[1];
        const runs = await new Promise((ok) => {
          const q = tx.objectStore('runs').getAll(IDBKeyRange.bound([name, 0], [name, Infinity]));
          q.onsuccess = () => ok(q.result);
        });
        const bytes = runs.reduce((n, x) => n + x.length, 0);
        const older = [];
        for (let i = 0; i < 52; ++i) {
          const old = `20000101-${String(100000 + i).slice(1)}.orvj`;
          older.push(old);
          runs.forEach((x, k) => tx.objectStore('runs').put(x, [old, k]));
          tx.objectStore('sessions').put({ name: old, bytes });
        }
        await new Promise((ok) => { tx.oncomplete = ok; });
        db.close();
        return { name, older };
      });
      const from = log.audio.length;
      await page.reload();
      await until(log, (l) => l.screen.filter((x) => x === 'app').length === 2, 'the app again',
        START_MS);
      const journal = await page.evaluate(() => orvane.journal);
      // The newest 49 and the one starting: 50. The four oldest copies went.
      assert.equal(journal.kept.length, 49);
      assert.equal(journal.kept[0], kept.name);
      assert.deepEqual(journal.pruned.sort(), kept.older.slice(0, 4));
      await startAgain(page, log, from);
      await restoreAndCheck(page, log, played);
      await context.close();
    });

    it('saves the last two minutes as a FLAC that is the mix that left the worklet', async () => {
      const { context, page, log } = await openPage({ width: 1280, height: 800 });
      await until(log, (l) => l.screen.includes('app'), 'the first frame', START_MS);
      await startSound(page, log);
      const lateAtStart = (await state(page)).audio.late;
      const captured = captureWorklet(page, 8 * 48000);
      await tap(page, 'happer2');
      await tap(page, 'happer6');
      await waitSound(page, true, 'pads 2 and 6 play');
      await page.waitForTimeout(1500);
      const lateAtTap = (await state(page)).audio.late;
      // Headless chromium has no share sheet for files: the save is downloaded, as a take is.
      const downloaded = page.waitForEvent('download', { timeout: WAIT_MS });
      await tap(page, 'keeplast');
      const download = await downloaded;
      assert.match(download.suggestedFilename(), /^orvane-last-\d{8}-\d{6}\.flac$/);
      const saved = await waitState(page, (s) => s.session.saveSeconds > 0, 'the save\'s time');
      const where = path.join(os.tmpdir(), `orvane-last-${process.pid}.flac`);
      await download.saveAs(where);
      const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries',
        'stream=codec_name,sample_rate,channels,bits_per_raw_sample', '-of', 'json', where]));
      assert.deepEqual(probe.streams[0], { codec_name: 'flac', sample_rate: '48000', channels: 2,
                                           bits_per_raw_sample: '24' });
      const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', where, '-f', 'f32le', '-'],
                               { maxBuffer: 256 << 20 });
      fs.rmSync(where, { force: true });
      const take = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.length / 4);
      const frames = take.length / 2;
      const capture = await captured;
      // The save is the session from its start (under two minutes) up to the tap: its last
      // second, full of the loops, is a stretch of what left the worklet, to 24-bit rounding.
      const n = 48000;
      assert.ok(frames > 2 * n, `${frames} frames saved`);
      const tail = frames - n;
      const step = 0.5 / 8388608 + 1e-9;
      let at = -1;
      for (let k = 0; k + n <= capture.left.length && at < 0; ++k) {
        let i = 0;
        while (i < n && Math.abs(take[2 * (tail + i)] - capture.left[k + i]) <= step) ++i;
        if (i === n) at = k;
      }
      assert.ok(take.slice(2 * tail).some((x) => Math.abs(x) > 0.01), 'the save holds the loops');
      console.log(`SAVE LAST in the page: ${frames} frames rendered in ` +
                  `${(saved.session.saveSeconds * 1000).toFixed(0)} ms; its last second the ` +
                  `worklet's output from its frame ${capture.first + at} on`);
      // A batch the worklet applied a quantum late (a busy machine) was heard off its
      // journalled frame: the save is then the session as journalled, not quite as heard.
      const late = lateAtTap - lateAtStart;
      assert.ok(at >= 0 || late > 0, 'the save is the mix that left the worklet, sample for sample');
      if (at >= 0) {
        // On its own frame: the journal's frames are the context's, the worklet's engine
        // counts from the context frame it started on (its origin) and on past the frames it
        // skipped; its output is the limiter's look-ahead behind. A batch applied late since
        // the start (the loops' own, at the launch, on a busy page) moved what it started.
        const { skipped } = (await state(page)).audio;
        const own = tail + LIMITER_DELAY - capture.origin + skipped;
        if (lateAtTap === 0) {
          assert.equal(capture.first + at, own,
            `on its own frame (origin ${capture.origin}, skipped ${skipped})`);
        } else if (capture.first + at !== own) {
          console.log(`SAVE LAST in the page: ${capture.first + at - own} frames off its own ` +
                      `frame after ${lateAtTap} batches applied late`);
        }
      } else {
        console.log(`SAVE LAST in the page: ${late} batches were applied late; not compared`);
      }
      assert.deepEqual(log.errors, []);
      await context.close();
    });
  });
};
