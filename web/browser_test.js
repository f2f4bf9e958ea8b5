// The WebAssembly build in a real browser (Debian's chromium through playwright-core), with
// touch: the page comes up quickly and cleanly, sound starts with the first touch, pads
// (one finger or two at once), keys and the soft keyboard reach the app, links open in a new
// tab, the stage keeps its aspect, and both ways out of the app (exit button, hidden page)
// end on the closed screen.
//
// Usage: node web/browser_test.js SITE_DIR   (SITE_DIR holds index.html, orvane.*)
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

const SITE = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build-web', 'www'));
// The page-ready target; a figure printed with the test, not a pass mark: a timed pass mark
// would fail on a busy machine for reasons that are not the page's.
const READY_TARGET_MS = 3000;
// How long the later cases, sharing the machine, give a page to start.
const START_MS = 15000;
const STAGE = { w: 1280, h: 800 };
// The app hides its intro picture and deactivation starts to end it this long after launch.
const INTRO_MS = 4500;
const DEACTIVATION_ARMED_MS = 12000;

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream',
};

function serve(dir) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    const file = path.join(dir, name || 'index.html');
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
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
// the body's screen class and the audio context's states; and keeps the loudest sample the
// app's audio callback wrote, and every window.open, for later reads.
function instrument() {
  window.__orv = { peak: 0, blocks: 0, opened: [] };
  const RealContext = window.AudioContext;
  window.AudioContext = function (...args) {
    const ctx = new RealContext(...args);
    console.log('orv-test:audio:' + ctx.state);
    ctx.addEventListener('statechange', () => console.log('orv-test:audio:' + ctx.state));
    const make = ctx.createScriptProcessor.bind(ctx);
    ctx.createScriptProcessor = (...a) => {
      const node = make(...a);
      let handler = null;
      Object.defineProperty(node, 'onaudioprocess', {
        get: () => handler,
        set: (h) => {
          handler = h;
          node.addEventListener('audioprocess', (e) => {
            for (let c = 0; c < e.outputBuffer.numberOfChannels; ++c) {
              const d = e.outputBuffer.getChannelData(c);
              for (let i = 0; i < d.length; ++i) {
                const v = Math.abs(d[i]);
                if (v > window.__orv.peak) window.__orv.peak = v;
              }
            }
            window.__orv.blocks++;
          });
        },
      });
      // SDL assigns the property; the real handler runs first (listeners added after it).
      node.addEventListener('audioprocess', (e) => { if (handler) handler(e); });
      return node;
    };
    return ctx;
  };
  window.open = (url, target) => {
    window.__orv.opened.push([String(url), String(target)]);
    return null;
  };
  new MutationObserver(() => console.log('orv-test:screen:' + (document.body.className || 'app')))
    .observe(document, { attributes: true, subtree: true, attributeFilter: ['class'] });
}

let server, browser, base;

async function openPage(viewport) {
  const context = await browser.newContext({ hasTouch: true, viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const log = { errors: [], audio: [], screen: [] };
  page.on('pageerror', (e) => log.errors.push('page error: ' + e.message));
  page.on('console', (m) => {
    const text = m.text();
    if (m.type() === 'error') log.errors.push('console error: ' + text);
    if (text.startsWith('orv-test:audio:')) log.audio.push(text.slice(15));
    if (text.startsWith('orv-test:screen:')) log.screen.push(text.slice(16));
  });
  await page.addInitScript(instrument);
  const started = Date.now();
  await page.goto(base + '/index.html');
  return { context, page, log, started };
}

// Waits for `predicate(log)` without touching the page.
async function until(log, predicate, ms, what) {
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

async function waitState(page, predicate, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const s = await state(page);
    if (predicate(s)) return s;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await page.waitForTimeout(50);
  }
}

// Where a control's centre lies on the page: the canvas is the stage, scaled.
async function pagePoint(page, control) {
  const box = await page.locator('#canvas').boundingBox();
  const s = await state(page);
  const c = s.controls[control];
  assert.ok(c, `no control ${control}`);
  return {
    x: box.x + ((c.x + c.w / 2) * box.width) / STAGE.w,
    y: box.y + ((c.y + c.h / 2) * box.height) / STAGE.h,
  };
}

async function tap(page, control) {
  const p = await pagePoint(page, control);
  await page.touchscreen.tap(p.x, p.y);
}

// The loudest sample written over the next `ms` milliseconds.
async function peakOver(page, ms) {
  await page.evaluate(() => { window.__orv.peak = 0; window.__orv.blocks = 0; });
  await page.waitForTimeout(ms);
  return page.evaluate(() => ({ peak: window.__orv.peak, blocks: window.__orv.blocks }));
}

async function waitSound(page, loud, what) {
  const end = Date.now() + 3000;
  for (;;) {
    const { peak, blocks } = await peakOver(page, 150);
    if (blocks > 0 && (loud ? peak > 0.01 : peak === 0)) return;
    if (Date.now() > end) throw new Error(`${what}: peak ${peak} over ${blocks} blocks`);
  }
}

// The first case has the machine to itself while it times the page's start; the other two then
// run side by side, each in a context of its own (the hidden-page case spends most of its
// time waiting for the app's twelve seconds).
describe('Orvane in chromium', () => {
  before(async () => {
    assert.ok(fs.existsSync(path.join(SITE, 'orvane.wasm')), `no build in ${SITE}`);
    server = await serve(SITE);
    base = `http://127.0.0.1:${server.address().port}`;
    browser = await chromium.launch({ executablePath: chromiumPath() });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
  });

  it('plays in a touch browser: sound on first touch, pads, keys, soft keyboard, links, exit',
    async (t) => {
      const { page, log, started } = await openPage({ width: 1280, height: 800 });
      await until(log, (l) => l.screen.includes('app'), START_MS, 'the first frame');
      const readyMs = Date.now() - started;
      t.diagnostic(`page ready ${readyMs} ms after the request (target ${READY_TARGET_MS} ms)`);
      console.log(`page ready: ${readyMs} ms (target <= ${READY_TARGET_MS} ms)`);
      assert.deepEqual(log.audio, ['suspended'], 'sound waits for a gesture');

      // The first touch, anywhere, starts the sound.
      await page.touchscreen.tap(640, 400);
      await until(log, (l) => l.audio.includes('running'), 2000, 'the audio context to run');

      await waitState(page, (s) => !s.controls.intro.shown, INTRO_MS + 3000, 'the intro to go');
      await waitSound(page, false, 'every loop starts muted');

      // A key brings channel 1 in by volume alone, the same key takes it out.
      await page.keyboard.press('a');
      await waitSound(page, true, 'A switches channel 1 on');
      assert.equal((await state(page)).controls.g1.shown, false, 'a key lights nothing');
      await page.keyboard.press('a');
      await waitSound(page, false, 'A again switches it off');

      // A pad lights and sounds.
      await tap(page, 'happer5');
      const lit = await waitState(page, (s) => s.controls.g5.shown, 1000, 'pad 5 to light');
      assert.equal(lit.controls.g6.shown, false);
      await waitSound(page, true, 'pad 5 plays');
      await tap(page, 'happer5');
      await waitState(page, (s) => !s.controls.g5.shown, 1000, 'pad 5 to go dark');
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
      await waitState(page, (s) => s.controls.g7.shown && s.controls.g20.shown, 1000,
        'both pads under two fingers to light');
      await twoFingers();
      await waitState(page, (s) => !s.controls.g7.shown && !s.controls.g20.shown, 1000,
        'both pads to go dark');
      await waitSound(page, false, 'pads 7 and 20 stop');

      // The soft keyboard: its text comes without key events and still plays the key map.
      await tap(page, 'show');
      await waitState(page, (s) => s.focus !== null, 1000, 'the keyboard focus');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'softkeys');
      await page.keyboard.insertText('s');
      await waitSound(page, true, 'typed s switches channel 2 on');
      assert.equal(await page.evaluate(() => document.getElementById('softkeys').value), '');
      await page.keyboard.insertText('s');
      await waitSound(page, false, 'typed s again switches it off');
      await tap(page, 'hide');
      await waitState(page, (s) => s.focus === null, 1000, 'the focus to clear');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'softkeys');

      // A link from the menu opens in a new tab.
      await tap(page, 'showmenu');
      await waitState(page, (s) => s.controls.facebook_mc.shown, 1000, 'the menu');
      await tap(page, 'facebook_mc');
      const links = await waitState(page, (s) => s.links.length > 0, 1000, 'a link');
      const opened = await page.evaluate(() => window.__orv.opened);
      assert.deepEqual(opened, [[links.links[0], '_blank']]);

      // The exit button ends the loop: the closed screen, and no more sound.
      await tap(page, 'exiter');
      await until(log, (l) => l.screen.includes('closed'), 2000, 'the closed screen');
      const end = await state(page);
      assert.equal(end.ended, true);
      assert.equal(end.exitCode, 0);
      assert.equal(await page.locator('#closed').isVisible(), true);
      assert.equal(await page.locator('#canvas').isVisible(), false);
      await page.waitForTimeout(200);
      assert.equal((await state(page)).frames, end.frames, 'no frame after the end');
      await until(log, (l) => l.audio.includes('closed'), 1000, 'the audio context to close');
      assert.deepEqual(log.errors, []);
    });

  describe('then', { concurrency: true }, () => {
    it('keeps the stage aspect in landscape and asks to turn the device in portrait',
      async () => {
        for (const [w, h] of [[1000, 500], [800, 700], [1280, 800]]) {
          const { context, page, log } = await openPage({ width: w, height: h });
          await until(log, (l) => l.screen.includes('app'), START_MS, 'the first frame');
          const box = await page.locator('#canvas').boundingBox();
          const scale = Math.min(w / STAGE.w, h / STAGE.h);
          const near = (a, b) => Math.abs(a - b) < 1.5;
          assert.ok(near(box.width, STAGE.w * scale) && near(box.height, STAGE.h * scale),
            `${w}x${h}: canvas shown at ${box.width}x${box.height}`);
          assert.ok(near(box.x, (w - box.width) / 2) && near(box.y, (h - box.height) / 2),
            `${w}x${h}: canvas at ${box.x},${box.y}, not centred`);
          // Drawn at the size it is shown, not stretched from another.
          const pixels = await page.evaluate(() => [Module.canvas.width, Module.canvas.height]);
          assert.ok(near(pixels[0], box.width) && near(pixels[1], box.height),
            `${w}x${h}: canvas drawn at ${pixels} for ${box.width}x${box.height}`);
          assert.equal(await page.locator('#turn').isVisible(), false);
          assert.deepEqual(log.errors, []);
          await context.close();
        }
        const { context, page, log } = await openPage({ width: 400, height: 800 });
        await until(log, (l) => l.screen.includes('app'), START_MS, 'the first frame');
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
      await until(log, (l) => l.screen.includes('app'), START_MS, 'the first frame');
      const launched = Date.now();
      const hide = (hidden) => page.evaluate((h) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        Object.defineProperty(document, 'visibilityState',
          { configurable: true, get: () => (h ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
      await hide(true);
      await hide(false);
      await page.waitForTimeout(300);
      assert.equal((await state(page)).ended, false, 'early deactivation is ignored');
      const wait = DEACTIVATION_ARMED_MS + 500 - (Date.now() - launched);
      if (wait > 0) await page.waitForTimeout(wait);
      // Handled within the event itself: a hidden page gets no animation frame to do it in.
      await hide(true);
      const s = await state(page);
      assert.equal(s.ended, true);
      assert.equal(s.exitCode, 0);
      await until(log, (l) => l.screen.includes('closed'), 1000, 'the closed screen');
      assert.deepEqual(log.errors, []);
      await context.close();
    });
  });
});
