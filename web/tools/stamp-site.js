#!/usr/bin/env node
// Makes the served site from the build's outputs: names every file by its content hash (a
// `?v=` query on each address), writes the page, its loader and the service worker with the
// list of files of this build, and the web app manifest with its icons.
//
// Usage: node stamp-site.js SRC_DIR SITE_DIR
//   SRC_DIR  web/: index.html, loader.js, sw.js, manifest.webmanifest and the page's other
//            static files (copied as they are)
//   SITE_DIR the emscripten output (orvane.js, orvane.wasm), icons/, pack/ and packs/NAME/
//            (each pack's pack.json, its encoded sounds and the other assets the app reads)
//
// A new build has a new version (the hash over all its files): its service worker differs
// byte for byte, so the browser installs it, and it keeps one cache named by that version.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

// Copied from SRC_DIR as they are.
const STATIC = ['page.js', 'orvane.css'];
// Written here: never hashed into the list of files.
const GENERATED = new Set(['index.html', 'loader.js', 'sw.js', 'manifest.webmanifest']);
// Outputs of older builds that no page asks for.
const STALE = ['orvane.data'];

function fail(message) {
  console.error(`stamp-site: ${message}`);
  process.exit(1);
}

function hashOf(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 16);
}

function listFiles(dir, prefix = '') {
  const out = [];
  for (const e of fs.readdirSync(path.join(dir, prefix), { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${e.name}` : e.name;
    if (e.isDirectory()) out.push(...listFiles(dir, rel));
    else if (e.isFile()) out.push(rel);
  }
  return out.sort();
}

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}

function main() {
  const [src, site] = process.argv.slice(2).map((p) => p && path.resolve(p));
  if (!src || !site) fail('usage: stamp-site.js SRC_DIR SITE_DIR');
  for (const need of ['orvane.js', 'orvane.wasm', 'pack/pack.json', 'icons/icon-512.png']) {
    if (!fs.existsSync(path.join(site, need))) fail(`${site}: no ${need}`);
  }
  for (const f of STALE) fs.rmSync(path.join(site, f), { force: true });
  for (const f of STATIC) {
    const from = path.join(src, f);
    const text = fs.readFileSync(from, 'utf8');
    writeIfChanged(path.join(site, f), text);
  }

  const files = {};
  const addFile = (rel) => {
    const bytes = fs.readFileSync(path.join(site, rel));
    files[rel] = { v: hashOf(bytes), bytes: bytes.length };
  };
  const versioned = (rel) => {
    if (!files[rel]) fail(`no ${rel} in ${site}`);
    return `${rel}?v=${files[rel].v}`;
  };
  // Every pack.json is the encoder's own record: its content goes into the loader below.
  for (const rel of listFiles(site)) {
    if (!GENERATED.has(rel) && !rel.endsWith('/pack.json')) addFile(rel);
  }

  // The web app manifest, with its icons by content hash.
  const manifest = JSON.parse(fs.readFileSync(path.join(src, 'manifest.webmanifest'), 'utf8'));
  for (const icon of manifest.icons) icon.src = versioned(icon.src);
  writeIfChanged(path.join(site, 'manifest.webmanifest'), JSON.stringify(manifest, null, 1) + '\n');
  addFile('manifest.webmanifest');

  // What the loader needs of every pack: its sounds (how to cut each decoded stream) and the
  // other files the app reads of it. The default pack lies in pack/ with the assets every
  // pack shares; every other pack of its list (pack/packs.tsv) in packs/NAME/, fetched only
  // when it is chosen.
  const soundsOf = (dir) => {
    const index = JSON.parse(fs.readFileSync(path.join(site, dir, 'pack.json'), 'utf8'));
    return index.sounds.map((s) => ({
      name: s.name, loop: s.loop, frames: s.frames,
      opus: { file: `${dir}/${s.opus.file}`, lead: s.opus.lead, total: s.opus.total,
              preskip: s.opus.preskip },
    }));
  };
  const filesIn = (dir, sounds) => {
    const soundFiles = new Set(sounds.map((s) => s.opus.file));
    return Object.keys(files)
      .filter((rel) => rel.startsWith(`${dir}/`) && !rel.slice(dir.length + 1).includes('/') &&
                       !soundFiles.has(rel))
      .map((rel) => rel.slice(dir.length + 1));
  };
  const packs = [];
  const listFile = path.join(site, 'pack', 'packs.tsv');
  const lines = fs.existsSync(listFile) ? fs.readFileSync(listFile, 'utf8').split('\n') : [];
  for (const line of lines) {
    if (line.trim() === '' || line.startsWith('#')) continue;
    const [name, folder] = line.split('\t');
    const dir = folder === '.' ? 'pack' : `packs/${name}`;
    if (!fs.existsSync(path.join(site, dir, 'pack.json'))) fail(`no ${dir}/pack.json for the pack ${name}`);
    packs.push({ name, dir });
  }
  if (packs.length === 0) packs.push({ name: 'default', dir: 'pack' });
  if (packs[0].dir !== 'pack') fail('the list of packs does not start with the default pack');
  for (const p of packs) {
    p.sounds = soundsOf(p.dir);
    p.assets = filesIn(p.dir, p.sounds);
  }
  // Opus is what the page downloads: each pack at most this much.
  const MAX_PACK_OPUS = 3e6;
  for (const p of packs) {
    const opus = p.sounds.reduce((n, s) => n + files[s.opus.file].bytes, 0);
    console.log(`stamp-site: pack ${p.name}: ${p.sounds.length} sounds, Opus ` +
                `${(opus / 1e6).toFixed(2)} MB (at most ${(MAX_PACK_OPUS / 1e6).toFixed(0)} MB)`);
    if (opus > MAX_PACK_OPUS) fail(`the pack ${p.name} is ${opus} bytes of Opus, over ${MAX_PACK_OPUS}`);
  }
  const build = {
    files,
    // The default pack's, as the first load takes them.
    assets: packs[0].assets,
    sounds: packs[0].sounds,
    packs: packs.map((p) => ({ name: p.name, dir: p.dir, assets: p.assets, sounds: p.sounds })),
  };
  const loaderSrc = fs.readFileSync(path.join(src, 'loader.js'), 'utf8');
  // The version covers every file and the loader's own code; the page comes last.
  const version = hashOf(JSON.stringify(files) + loaderSrc +
                         fs.readFileSync(path.join(src, 'index.html'), 'utf8') +
                         fs.readFileSync(path.join(src, 'sw.js'), 'utf8'));
  build.version = version;
  writeIfChanged(path.join(site, 'loader.js'),
    `// This build's files, written by web/tools/stamp-site.js.\n` +
    `const ORVANE_BUILD = ${JSON.stringify(build)};\n\n${loaderSrc}`);
  addFile('loader.js');

  // The page: each local address of a file of this build gets its hash.
  let html = fs.readFileSync(path.join(src, 'index.html'), 'utf8');
  html = html.replace(/\b(src|href)="([^":?#]+)"/g, (whole, attr, rel) =>
    (files[rel] ? `${attr}="${versioned(rel)}"` : whole));
  writeIfChanged(path.join(site, 'index.html'), html);
  const page = hashOf(Buffer.from(html));

  // The service worker keeps every file of this build but the other packs (kept once they are
  // downloaded, and carried over from an older build's cache where it holds them), and the
  // page itself.
  const later = new Set();
  const carry = [];
  for (const p of packs.slice(1)) {
    for (const s of p.sounds) {
      later.add(s.opus.file);
      carry.push(s.opus.file);
    }
    for (const a of p.assets) {
      later.add(`${p.dir}/${a}`);
      carry.push(`${p.dir}/${a}`);
    }
  }
  const sw = {
    version,
    page: { url: 'index.html', v: page },
    precache: Object.keys(files).filter((rel) => !later.has(rel)).map(versioned),
    carry: carry.map(versioned),
  };
  writeIfChanged(path.join(site, 'sw.js'),
    `// This build's files, written by web/tools/stamp-site.js.\n` +
    `const ORVANE_BUILD = ${JSON.stringify(sw)};\n\n` +
    fs.readFileSync(path.join(src, 'sw.js'), 'utf8'));

  let first = 0;
  for (const rel of ['index.html', 'orvane.css', 'page.js', 'loader.js', 'orvane.js',
    'orvane.wasm', 'orv_audio.js', 'worklet.js', 'orvane_audio.wasm', 'opus.js',
    'opus_worker.js', 'orvane_opus.wasm', 'picture_worker.js',
    ...build.assets.map((a) => `pack/${a}`), ...build.sounds.map((s) => s.opus.file)]) {
    if (fs.existsSync(path.join(site, rel))) first += fs.statSync(path.join(site, rel)).size;
  }
  console.log(`stamp-site: version ${version}, ${Object.keys(files).length} files, ` +
              `first load ${(first / 1e6).toFixed(2)} MB before compression`);
}

main();
