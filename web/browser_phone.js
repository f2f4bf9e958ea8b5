// The phone's cases of the browser test (browser_test.js runs them among its own): the same
// picture on the CPU's software renderer as on the GPU, at a phone's and a tablet's size and
// density, in the states a player sees; fingers landing beside the small controls, through
// the page's real touch path; the sound started by the first touch where the browser asks
// for a gesture; and every link that would open a store app opening a web page instead.
// Every check waits for states and asserts pictures, states and samples, never a timing.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const h = require('./browser_harness.js');

// The screens the pictures are compared on: a phone, a small phone and two tablets (1.44:1 and
// 4:3, an iPad's 2048 x 1536), in CSS px at their densities. Each is filled, without bars.
const SCREENS = [
  { width: 844, height: 390, dpr: 3 },
  { width: 640, height: 360, dpr: 2 },
  { width: 1180, height: 820, dpr: 2 },
  { width: 1024, height: 768, dpr: 2 },
];
// A bar is the page's black beside the stage: a band along an edge where most pixels are
// pure black (the stage's own backdrop never is).
const EDGE_CSS = 4;
const BAR_SHARE = 0.5;
// Two renderers' pictures of one state agree where, in cells of 8 x 8 CSS px, the median
// cell's mean differs by at most 4 (of 255) in any channel and 90 % of the cells by at most 16:
// the GPU and the CPU round their edges, glows and scaled glyphs a little differently, and
// the lights, meters and logo bars move with the sound (on a tablet's taller stage they take
// up to 5 % of the cells between the two screenshots); a picture drawn into a part of the
// canvas differs over most of it by far more.
const CELL_CSS = 8;
const MEDIAN_MAX = 4;
const CELL_MAX = 16;
const CELLS_WITHIN = 0.9;

// A page at a touch screen's size and density, drawn by `renderer` ('gpu' or 'software').
async function openScreen(sc, renderer, extra = {}) {
  return h.openPage({ width: sc.width, height: sc.height }, {
    path: `/index.html?renderer=${renderer}`,
    contextOptions: { isMobile: true, hasTouch: true, deviceScaleFactor: sc.dpr,
                      screen: { width: sc.width, height: sc.height } },
    ...extra,
  });
}

// A finger's touch through the browser's own input (what a touch screen sends), at CSS px.
async function touchAt(cdp, points) {
  const [first, ...moves] = points;
  await cdp.send('Input.dispatchTouchEvent',
    { type: 'touchStart', touchPoints: [{ x: first.x, y: first.y, id: 7 }] });
  for (const p of moves) {
    await cdp.send('Input.dispatchTouchEvent',
      { type: 'touchMove', touchPoints: [{ x: p.x, y: p.y, id: 7 }] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

// Where a stage point lies on the page.
async function stagePoint(page, s, x, y) {
  const box = await page.locator('#canvas').boundingBox();
  return { x: box.x + (x * box.width) / s.stage.w, y: box.y + (y * box.height) / s.stage.h };
}

// The cells of two screenshots (PNG) compared in a page: how many, the median and the
// `CELLS_WITHIN` share's largest difference of a cell's mean in a channel.
async function comparePictures(page, a, b, cell) {
  return page.evaluate(async ([pa, pb, size, most]) => {
    const pixels = async (b64) => {
      const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
      const img = await createImageBitmap(blob);
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, img.width, img.height);
    };
    const A = await pixels(pa);
    const B = await pixels(pb);
    if (A.width !== B.width || A.height !== B.height) return { size: [A.width, B.width] };
    const cols = Math.floor(A.width / size);
    const rows = Math.floor(A.height / size);
    const diffs = [];
    for (let r = 0; r < rows; ++r) {
      for (let c = 0; c < cols; ++c) {
        const sa = [0, 0, 0];
        const sb = [0, 0, 0];
        for (let y = r * size; y < (r + 1) * size; ++y) {
          for (let x = c * size; x < (c + 1) * size; ++x) {
            const i = (y * A.width + x) * 4;
            for (let k = 0; k < 3; ++k) {
              sa[k] += A.data[i + k];
              sb[k] += B.data[i + k];
            }
          }
        }
        diffs.push(Math.max(...[0, 1, 2].map((k) => Math.abs(sa[k] - sb[k]) / (size * size))));
      }
    }
    diffs.sort((p, q) => p - q);
    return { cells: diffs.length, median: diffs[diffs.length >> 1],
             share: diffs.filter((d) => d <= most).length / diffs.length,
             worst: diffs[diffs.length - 1] };
  }, [a.toString('base64'), b.toString('base64'), cell, CELL_MAX]);
}

// The share of pure black pixels in a band EDGE_CSS wide along each edge of a screenshot.
async function edgeBlack(page, png, band) {
  return page.evaluate(async ([b64, size]) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const img = await createImageBitmap(blob);
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const share = (x, y, w, hh) => {
      const d = g.getImageData(x, y, w, hh).data;
      let black = 0;
      for (let i = 0; i < d.length; i += 4) black += d[i] + d[i + 1] + d[i + 2] === 0 ? 1 : 0;
      return black / (d.length / 4);
    };
    return { top: share(0, 0, img.width, size), bottom: share(0, img.height - size, img.width, size),
             left: share(0, 0, size, img.height), right: share(img.width - size, 0, size, img.height) };
  }, [png.toString('base64'), band]);
}

// The app's screen in three states a player meets, each photographed: six pads lit, the
// mixer open, the menu open.
async function threeStates(page, log) {
  await h.startSound(page, log);
  const shots = {};
  for (let n = 1; n <= 6; ++n) await h.tap(page, `happer${n}`);
  await h.waitState(page, (s) => [1, 2, 3, 4, 5, 6].every((n) => s.controls[`gg${n}`].shown),
    'six pads lit');
  await page.waitForTimeout(300);
  shots.lit = await page.screenshot();
  await h.tap(page, 'vcontrol');
  await h.waitState(page, (s) => !s.controls.covers.shown, 'the mixer to open');
  await page.waitForTimeout(300);
  shots.mixer = await page.screenshot();
  await h.tap(page, 'showmenu');
  await h.waitState(page, (s) => s.controls.options_mc.shown, 'the menu to open');
  await page.waitForTimeout(300);
  shots.menu = await page.screenshot();
  return shots;
}

module.exports = function phoneCases(outDir) {
  describe('on a phone and a tablet', { concurrency: 2 }, () => {
    for (const sc of SCREENS) {
      const name = `${sc.width}x${sc.height}@${sc.dpr}`;
      it(`draws the whole picture without a GPU as with one, at ${name}`, async () => {
        const shots = {};
        for (const renderer of ['software', 'gpu']) {
          const { context, page, log } = await openScreen(sc, renderer);
          await h.until(log, (l) => l.screen.includes('app'), 'the first frame', h.START_MS);
          // The stage is drawn on the canvas's own pixels, as many as the screen has.
          const s = await h.state(page);
          const canvas = await page.evaluate(() => [Module.canvas.width, Module.canvas.height]);
          const near = (a, b) => Math.abs(a - b) <= 2;
          assert.ok(near(s.pixels.w, canvas[0]) && near(s.pixels.h, canvas[1]),
            `${renderer}: drawn at ${s.pixels.w}x${s.pixels.h} on a canvas of ${canvas}`);
          // The whole screen: the stage takes the screen's shape, 1280 x 800 to 960 for a
          // tablet, 800 tall and wider for a phone.
          assert.equal(s.stage.w, h.stageWidthFor(sc.width, sc.height));
          assert.equal(s.stage.h, h.stageHeightFor(sc.width, sc.height));
          // Within a CSS px: the stage's width is in whole units.
          const css = (a, b) => Math.abs(a - b) <= sc.dpr;
          assert.ok(css(canvas[0], sc.width * sc.dpr) && css(canvas[1], sc.height * sc.dpr),
            `${renderer}: a canvas of ${canvas} pixels on a screen of ` +
            `${sc.width * sc.dpr}x${sc.height * sc.dpr}`);
          const box = await page.locator('#canvas').boundingBox();
          assert.ok(near(box.x, 0) && near(box.y, 0) && near(box.width, sc.width) &&
                    near(box.height, sc.height), `${renderer}: the canvas shown at ` +
                    `${box.width}x${box.height} at ${box.x},${box.y} on ${sc.width}x${sc.height}`);
          if (renderer === 'software') {
            // Drawn by a worker on a canvas over the app's, and frames run by timeouts: the
            // page's thread asks for no animation frames, which would hold every touch back
            // until the browser's next frame.
            assert.ok(await page.evaluate(() => Boolean(document.getElementById('picture'))),
              'no picture drawn off the page\'s thread');
            const asked = await page.evaluate(async () => {
              let n = 0;
              const real = window.requestAnimationFrame;
              window.requestAnimationFrame = (cb) => { n += 1; return real.call(window, cb); };
              await new Promise((resolve) => setTimeout(resolve, 500));
              window.requestAnimationFrame = real;
              return n;
            });
            assert.equal(asked, 0, `${asked} animation frames asked for in 500 ms`);
          }
          shots[renderer] = await threeStates(page, log);
          assert.deepEqual(log.errors, []);
          await context.close();
        }
        if (outDir) fs.mkdirSync(outDir, { recursive: true });
        const context = await h.shared.browser.newContext();
        const page = await context.newPage();
        for (const r of ['software', 'gpu']) {
          const edges = await edgeBlack(page, shots[r].mixer, EDGE_CSS * sc.dpr);
          for (const [edge, share] of Object.entries(edges)) {
            assert.ok(share < BAR_SHARE, `${name}, ${r}: a black bar along the ${edge} edge ` +
              `(${(share * 100).toFixed(0)} % of its pixels black)`);
          }
        }
        for (const state of ['lit', 'mixer', 'menu']) {
          if (outDir) {
            for (const r of ['software', 'gpu']) {
              fs.writeFileSync(path.join(outDir, `${name}-${state}-${r}.png`), shots[r][state]);
            }
          }
          const d = await comparePictures(page, shots.software[state], shots.gpu[state],
                                          CELL_CSS * sc.dpr);
          assert.ok(d.cells > 0, `${state}: screenshots of ${JSON.stringify(d.size)} pixels`);
          assert.ok(d.median <= MEDIAN_MAX && d.share >= CELLS_WITHIN,
            `${name}, ${state}: the software path's picture differs from the GPU's ` +
            `(median cell ${d.median.toFixed(1)}, ${(d.share * 100).toFixed(1)} % of ` +
            `${d.cells} cells within ${CELL_MAX}, worst ${d.worst.toFixed(0)})`);
        }
        await context.close();
      });
    }

    it('lets a finger take a knob or a button it lands beside, through the touch path',
      async () => {
        const sc = SCREENS[0];
        const { context, page, log } = await openScreen(sc, 'software');
        await h.until(log, (l) => l.screen.includes('app'), 'the first frame', h.START_MS);
        await h.startSound(page, log);
        await h.tap(page, 'vcontrol');
        await h.waitState(page, (s) => !s.controls.covers.shown, 'the mixer to open');
        const cdp = await context.newCDPSession(page);
        const s = await h.state(page);
        const unitsPerCss = s.stage.h / sc.height;
        // Mix size 3 (21 x 21 CSS px) tapped 8 CSS px below its edge (while no loop plays:
        // STUTTER then lies just below), and 6 beside it on either side.
        const three = s.controls.num3;
        for (const [x, y] of [[three.x + three.w / 2, three.y + three.h + 8 * unitsPerCss],
                              [three.x - 6 * unitsPerCss, three.y + three.h / 2],
                              [three.x + three.w + 6 * unitsPerCss, three.y + three.h / 2]]) {
          await h.tap(page, 'num4');
          await h.waitState(page, (t) => t.controls.num4.selected, 'mix size 4');
          const p = await stagePoint(page, s, x, y);
          await touchAt(cdp, [p]);
          await h.waitState(page, (t) => t.controls.num3.selected, `mix size 3 from ${x}, ${y}`);
        }
        await h.tap(page, 'happer5');
        await h.waitState(page, (t) => t.controls.g5.shown, 'pad 5 on');
        // A volume knob (12 x 6 CSS px here) taken by fingers landing off its centre, each
        // dragging it down 10 CSS px: the knob keeps its grab offset.
        const knob = s.controls.volume_mc5;
        const groove = s.controls.volumegroove_mc5;
        for (const [dx, dy] of [[-18, 0], [-12, -5], [0, -5], [6, 3]]) {
          const from = await stagePoint(page, s, knob.x + knob.w / 2 + dx * unitsPerCss,
                                        groove.y + knob.h / 2 + dy * unitsPerCss);
          await touchAt(cdp, [from, { x: from.x, y: from.y + 5 }, { x: from.x, y: from.y + 10 }]);
          const after = await h.waitState(page, (t) => t.controls.volume_mc5.y > groove.y,
                                          `the knob taken from ${dx}, ${dy}`);
          assert.ok(Math.abs(after.controls.volume_mc5.y - groove.y - 10 * unitsPerCss) < 0.05,
            `from ${dx}, ${dy}: the knob at ${after.controls.volume_mc5.y - groove.y} units down`);
          assert.equal(after.controls.volume_mc5.x, knob.x);
          // Back to the top by a finger on the knob itself.
          const on = await stagePoint(page, after, knob.x + knob.w / 2,
                                      after.controls.volume_mc5.y + knob.h / 2);
          await touchAt(cdp, [on, { x: on.x, y: on.y - 30 }]);
          await h.waitState(page, (t) => t.controls.volume_mc5.y === groove.y, 'the knob back');
        }
        assert.deepEqual(log.errors, []);
        await context.close();
      });

    it('starts the sound inside the first touch where the browser asks for a gesture',
      async () => {
        // A phone's policy: sound only after the page has had a gesture. Chromium's own
        // headless mode lets every page play; its new headless mode keeps the policy.
        const strict = await chromium.launch({ executablePath: h.chromiumPath(), headless: false,
          args: ['--headless=new', '--autoplay-policy=document-user-activation-required'] });
        try {
          const { context, page, log } = await openScreen(SCREENS[0], 'software',
                                                          { browser: strict });
          await h.until(log, (l) => l.screen.includes('app'), 'the first frame', h.START_MS);
          await h.until(log, (l) => l.audio.includes('suspended'), 'a suspended context');
          // The intro goes by untouched; the context waits for a gesture all that time.
          await h.waitState(page, (s) => !s.controls.intro.shown, 'the intro to go');
          await page.waitForTimeout(300);
          assert.ok(!log.audio.includes('running'), `the context ran untouched: ${log.audio}`);
          // The first touch is a pad's: it resumes the context as the finger lifts, and the
          // pad's loop sounds.
          await h.tap(page, 'happer5');
          await h.until(log, (l) => l.audio.includes('running'), 'the context to run');
          await h.waitState(page, (s) => s.controls.g5.shown, 'pad 5 on');
          await h.waitSound(page, true, 'the first pad after the intro');
          assert.deepEqual(log.errors, []);
          await context.close();
        } finally {
          await strict.close();
        }
      });

    it('opens a web page for every link that would open a store app', async () => {
      const { context, page, log } = await openScreen(SCREENS[0], 'software');
      await h.until(log, (l) => l.screen.includes('app'), 'the first frame', h.START_MS);
      await h.startSound(page, log);
      const opened = [];
      for (const item of ['play_mc', 'moreapps_mc', 'soundcloud']) {
        const s = await h.state(page);
        if (!s.controls.options_mc.shown) {
          await h.tap(page, 'showmenu');
          await h.waitState(page, (t) => t.controls.options_mc.shown, 'the menu');
        }
        const before = await page.evaluate(() => window.__orv.opened.length);
        await h.tap(page, item);
        await page.waitForFunction((n) => window.__orv.opened.length > n, before);
        opened.push(await page.evaluate(() => window.__orv.opened.slice(-1)[0][0]));
      }
      for (const item of ['siblingapp', 'promobutton']) {
        const before = await page.evaluate(() => window.__orv.opened.length);
        await h.tap(page, item);
        await page.waitForFunction((n) => window.__orv.opened.length > n, before);
        opened.push(await page.evaluate(() => window.__orv.opened.slice(-1)[0][0]));
      }
      for (const uri of opened) assert.match(uri, /^https:\/\//, `${uri}: not a web page`);
      // SoundCloud's own site, not the store's page of its app.
      assert.match(opened[2], /^https:\/\/soundcloud\.com\/?$/);
      assert.deepEqual(log.errors, []);
      await context.close();
    });
  });
};
