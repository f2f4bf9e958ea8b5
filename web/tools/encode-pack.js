#!/usr/bin/env node
// Encodes the sound pack for the page: every WAV of the pack folder becomes an Ogg Opus file
// (what the page downloads and decodes with its own decoder, in every browser), and pack.json
// says how to cut each decoded stream back to the sound's exact frames.
//
// Usage: node encode-pack.js PACK_DIR OUT_DIR [--bitrate KBPS] [--jobs N]
//
// Opus delays its output by the encoder's look-ahead (the stream's pre-skip) and ends on whole
// 20 ms frames. A decoder that honours the stream header drops the pre-skip and trims the last
// frame to the final granule position; either way the page cuts its frames by the numbers
// written here, never by guessing. A loop must also wrap without a seam: the input to the
// encoder is the loop's own last LEAD frames, the whole loop, then its first frames, so the
// decoder sees continuous music across both ends of the part that is kept, and the cut loop
// joins end to start as the original does. One-shots get silence there instead. The length
// of the padded input plus the pre-skip is a whole number of Opus frames, so the stream has
// no padding of its own.
//
// Each output is cached beside its input's content hash: an unchanged WAV is not encoded
// again. The decoded length (ffmpeg honours pre-skip and end trimming) is checked for every
// stream; any fault names the file and exits non-zero.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const os = require('node:os');
const { spawn } = require('node:child_process');

const RATE = 48000;
const OPUS_FRAME = 960;  // 20 ms at 48 kHz
// Frames of context before the kept part: the decoder's state has settled well before it.
const LEAD = 10 * OPUS_FRAME;
// Frames of context after the kept part, at least: covers the codec's look-ahead and overlap.
const MIN_TAIL = OPUS_FRAME;
// libopus's look-ahead at 48 kHz; checked against every stream's header.
const EXPECTED_PRESKIP = 312;
// Bumped when the encoding itself changes, so cached outputs are made again.
const RECIPE = 'opus-wrap-3';

function fail(message) {
  console.error(`encode-pack: ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const args = { bitrate: 128, jobs: Math.max(1, Math.min(os.cpus().length, 8)) };
  const rest = [];
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--bitrate') args.bitrate = Number(argv[++i]);
    else if (argv[i] === '--jobs') args.jobs = Number(argv[++i]);
    else rest.push(argv[i]);
  }
  if (rest.length !== 2 || !(args.bitrate >= 32 && args.bitrate <= 256) || !(args.jobs >= 1)) {
    fail('usage: encode-pack.js PACK_DIR OUT_DIR [--bitrate 32..256] [--jobs N]');
  }
  [args.packDir, args.outDir] = rest.map((p) => path.resolve(p));
  return args;
}

// Runs a command, feeding `input` to its stdin; resolves with its stdout.
function run(cmd, argv, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, argv, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (code) => {
      if (code === 0) resolve(Buffer.concat(out));
      else reject(new Error(`${cmd} exited with ${code}: ${Buffer.concat(err).toString().trim()}`));
    });
    child.stdin.on('error', () => {});  // a failing child closes its stdin early
    child.stdin.end(input || Buffer.alloc(0));
  });
}

const FFMPEG = ['-hide_banner', '-loglevel', 'error', '-nostdin'];

// Any WAV ffmpeg reads, as interleaved float stereo at 48 kHz.
async function decodeWav(file) {
  const raw = await run('ffmpeg', [...FFMPEG, '-i', file, '-f', 'f32le', '-ac', '2', '-ar',
    String(RATE), 'pipe:1']);
  return new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
}

// The encoder's input: `lead` frames before the sound and `tail` after it, taken from the
// loop itself (wrapping around) or silent for a one-shot.
function padded(pcm, frames, lead, tail, loop) {
  const out = new Float32Array((lead + frames + tail) * 2);
  for (let i = 0; i < lead + frames + tail; ++i) {
    let s = i - lead;
    if (loop) s = ((s % frames) + frames) % frames;
    else if (s < 0 || s >= frames) continue;
    out[2 * i] = pcm[2 * s];
    out[2 * i + 1] = pcm[2 * s + 1];
  }
  return Buffer.from(out.buffer, out.byteOffset, out.byteLength);
}

// The pre-skip of the OpusHead packet and the last page's granule position of an Ogg stream.
function oggOpusInfo(bytes, name) {
  let preskip = -1;
  let granule = -1n;
  for (let at = 0; at < bytes.length;) {
    if (bytes.toString('latin1', at, at + 4) !== 'OggS') fail(`${name}: not an Ogg stream`);
    const segments = bytes[at + 26];
    let size = 0;
    for (let i = 0; i < segments; ++i) size += bytes[at + 27 + i];
    const body = at + 27 + segments;
    if (bytes.toString('latin1', body, body + 8) === 'OpusHead') {
      preskip = bytes.readUInt16LE(body + 10);
    }
    granule = bytes.readBigInt64LE(at + 6);
    at = body + size;
  }
  if (preskip < 0) fail(`${name}: no OpusHead header`);
  return { preskip, granule: Number(granule) };
}

function tailFor(frames, preskip) {
  let tail = MIN_TAIL;
  const rem = (preskip + LEAD + frames + tail) % OPUS_FRAME;
  if (rem !== 0) tail += OPUS_FRAME - rem;
  return tail;
}

async function encodeOpus(pcm, frames, loop, bitrate, name) {
  let preskip = EXPECTED_PRESKIP;
  for (let attempt = 0; attempt < 2; ++attempt) {
    const tail = tailFor(frames, preskip);
    const input = padded(pcm, frames, LEAD, tail, loop);
    const ogg = await run('ffmpeg', [...FFMPEG, '-f', 'f32le', '-ar', String(RATE), '-ac', '2',
      '-i', 'pipe:0', '-c:a', 'libopus', '-b:a', `${bitrate}k`, '-vbr', 'on',
      '-compression_level', '10', '-frame_duration', '20', '-application', 'audio',
      '-map_metadata', '-1', '-fflags', '+bitexact', '-flags:a', '+bitexact', '-f', 'ogg',
      'pipe:1'], input);
    const info = oggOpusInfo(ogg, name);
    if (info.preskip !== preskip) {  // another encoder build: pad for its look-ahead instead
      preskip = info.preskip;
      continue;
    }
    const total = LEAD + frames + tail;
    if (info.granule !== preskip + total) {
      fail(`${name}: the stream ends at granule ${info.granule}, not ${preskip + total}`);
    }
    // ffmpeg's decoder honours the pre-skip and the end trim: the whole padded input back.
    const back = await run('ffmpeg', [...FFMPEG, '-i', 'pipe:0', '-f', 'f32le', '-ac', '2',
      'pipe:1'], ogg);
    if (back.length / 8 !== total) {
      fail(`${name}: decodes to ${back.length / 8} frames, not ${total}`);
    }
    return { ogg, preskip, tail, total };
  }
  return fail(`${name}: the encoder's pre-skip changes from one run to the next`);
}

function sha(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

async function encodeOne(args, cache, name) {
  const file = path.join(args.packDir, `${name}.wav`);
  const bytes = fs.readFileSync(file);
  const key = sha(Buffer.concat([Buffer.from(`${RECIPE} ${args.bitrate}\n`), bytes]));
  const opusFile = path.join(args.outDir, `${name}.opus`);
  const old = cache[name];
  if (old && old.key === key && fs.existsSync(opusFile)) return old;

  const loop = /^b\d+$/.test(name);
  const pcm = await decodeWav(file);
  const frames = pcm.length / 2;
  if (frames === 0) fail(`${file}: holds no audio`);
  const opus = await encodeOpus(pcm, frames, loop, args.bitrate, file);
  fs.writeFileSync(opusFile, opus.ogg);
  return {
    key, name, loop, frames,
    opus: { file: `${name}.opus`, bytes: opus.ogg.length, lead: LEAD, total: opus.total,
            preskip: opus.preskip },
  };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(args.packDir)) fail(`${args.packDir}: no such directory (the sound pack)`);
  const names = fs.readdirSync(args.packDir).filter((f) => f.endsWith('.wav'))
    .map((f) => f.slice(0, -4))
    .sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));
  if (names.length === 0) fail(`${args.packDir}: no WAV files`);
  fs.mkdirSync(args.outDir, { recursive: true });
  const indexFile = path.join(args.outDir, 'pack.json');
  let cache = {};
  try {
    for (const s of JSON.parse(fs.readFileSync(indexFile, 'utf8')).sounds) cache[s.name] = s;
  } catch (_) {
    cache = {};
  }
  const done = new Array(names.length);
  let next = 0;
  const worker = async () => {
    while (next < names.length) {
      const i = next++;
      done[i] = await encodeOne(args, cache, names[i]);
    }
  };
  try {
    await Promise.all(Array.from({ length: args.jobs }, worker));
  } catch (e) {
    fail(e.message);
  }
  // Outputs of sounds no longer in the pack go.
  const keep = new Set(['pack.json', ...done.map((s) => s.opus.file)]);
  for (const f of fs.readdirSync(args.outDir)) {
    if (!keep.has(f)) fs.rmSync(path.join(args.outDir, f), { force: true });
  }
  const index = { rate: RATE, sounds: done };
  const text = JSON.stringify(index, null, 1) + '\n';
  if (!fs.existsSync(indexFile) || fs.readFileSync(indexFile, 'utf8') !== text) {
    fs.writeFileSync(indexFile, text);
  }
  const opusBytes = done.reduce((n, s) => n + s.opus.bytes, 0);
  console.log(`encode-pack: ${done.length} sounds, Opus ${(opusBytes / 1e6).toFixed(2)} MB ` +
              `(${args.bitrate} kbit/s)`);
}

main();
