#!/usr/bin/env node
// A static server for the built page, as a real host would serve it: gzip for the files that
// compress, the right MIME types, files named by content hash (a `?v=` query) cached for good
// and everything else revalidated. `make serve-web` runs it; the browser test starts one of its
// own in-process and reads its request log.
//
// Usage: node web/server.js [--host HOST] [--port PORT] SITE_DIR
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const os = require('node:os');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.bmp': 'image/bmp',
  '.txt': 'text/plain; charset=utf-8',
  '.tsv': 'text/tab-separated-values; charset=utf-8',
  '.opus': 'audio/ogg',
  '.flac': 'audio/flac',
  '.wav': 'audio/wav',
};
// Already compressed: sent as they are.
const STORED = new Set(['.png', '.opus', '.flac']);

// Serves `dir` (server.setRoot changes it); every request is appended to `server.requests`
// as { method, url, bytes }; server.hold(pattern) keeps the requests of paths it matches
// waiting until server.release().
function createServer(dir) {
  let root = path.resolve(dir);
  const gzipped = new Map();  // file -> { mtime, body }
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://host');
    let name;
    try {
      name = decodeURIComponent(url.pathname).replace(/^\/+/, '');
    } catch (_) {
      name = null;
    }
    const file = name === null ? null : path.join(root, name || 'index.html');
    const entry = { method: req.method, url: req.url, bytes: 0 };
    server.requests.push(entry);
    if (server.held && server.held.test(url.pathname)) {
      server.waiting.push(() => respond(req, res, url, file, entry));
      return;
    }
    respond(req, res, url, file, entry);
  });
  function respond(req, res, url, file, entry) {
    let stat = null;
    try {
      if (file && (file === root || file.startsWith(root + path.sep))) stat = fs.statSync(file);
    } catch (_) {
      stat = null;
    }
    if (!stat || !stat.isFile() || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(stat ? 405 : 404, { 'Content-Type': 'text/plain' });
      res.end(stat ? 'method not allowed\n' : 'not found\n');
      return;
    }
    const ext = path.extname(file);
    const headers = {
      'Content-Type': TYPES[ext] || 'application/octet-stream',
      // A `?v=` address names one content for good; the rest (the page, the service worker)
      // is asked for again every time.
      'Cache-Control': url.searchParams.has('v') ? 'public, max-age=31536000, immutable'
                                                 : 'no-cache',
      'X-Content-Type-Options': 'nosniff',
      Vary: 'Accept-Encoding',
    };
    let body;
    if (!STORED.has(ext) && /\bgzip\b/.test(req.headers['accept-encoding'] || '')) {
      let cached = gzipped.get(file);
      if (!cached || cached.mtime !== stat.mtimeMs) {
        cached = { mtime: stat.mtimeMs, body: zlib.gzipSync(fs.readFileSync(file), { level: 9 }) };
        gzipped.set(file, cached);
      }
      headers['Content-Encoding'] = 'gzip';
      body = cached.body;
    } else {
      body = fs.readFileSync(file);
    }
    headers['Content-Length'] = body.length;
    entry.bytes = body.length;
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  }
  server.requests = [];
  // Requests whose path matches `pattern` wait (a slow file) until release().
  server.held = null;
  server.waiting = [];
  server.hold = (pattern) => {
    server.held = pattern;
  };
  server.release = () => {
    server.held = null;
    for (const go of server.waiting.splice(0)) go();
  };
  server.setRoot = (d) => {
    root = path.resolve(d);
  };
  // Every open connection, so that `close` can cut them as a lost network would.
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.dropConnections = () => {
    for (const s of sockets) s.destroy();
  };
  return server;
}

function main(argv) {
  let host = '127.0.0.1';
  let port = 8080;
  let dir = null;
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--host') host = argv[++i];
    else if (argv[i] === '--port') port = Number(argv[++i]);
    else dir = argv[i];
  }
  if (!dir || !fs.existsSync(path.join(dir, 'index.html')) || !(port > 0 && port < 65536)) {
    console.error('usage: node web/server.js [--host HOST] [--port PORT] SITE_DIR  ' +
                  '(SITE_DIR holds the built index.html: run make web)');
    process.exit(2);
  }
  const server = createServer(dir);
  server.on('error', (e) => {
    console.error(`web/server.js: ${e.message}`);
    process.exit(1);
  });
  server.listen(port, host, () => {
    console.log(`Orvane for the browser, serving ${path.resolve(dir)}:`);
    console.log(`  http://localhost:${port}/  (this machine)`);
    if (host === '0.0.0.0' || host === '::') {
      for (const list of Object.values(os.networkInterfaces())) {
        for (const a of list || []) {
          if (a.family === 'IPv4' && !a.internal) console.log(`  http://${a.address}:${port}/`);
        }
      }
    } else if (host !== '127.0.0.1' && host !== 'localhost') {
      console.log(`  http://${host}:${port}/`);
    }
  });
}

module.exports = { createServer };
if (require.main === module) main(process.argv.slice(2));
