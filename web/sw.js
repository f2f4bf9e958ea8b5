// Orvane's service worker: after the first visit the page, the app and the default sound pack
// come from one cache, so Orvane starts and plays with no network; every other pack is kept
// there once it has been downloaded.
//
// ORVANE_BUILD (written above by the build) names this build's files by content hash: every
// address carries its hash as `?v=`, and the page its own. The cache is named by the build's
// version; installing copies what an older cache (or the page's own first download) already
// holds under the same address, fetches the rest, and checks every file against its hash.
// Once this worker takes over, the caches of other builds go.
'use strict';

const CACHE = `orvane-${ORVANE_BUILD.version}`;
const SCOPE = new URL(self.registration.scope);
const PAGE = new URL(ORVANE_BUILD.page.url, SCOPE).href;
// Each file's address without its hash -> with it: code that asks for a file of the build by
// its plain name (a worklet's module, say) gets this build's copy too.
const HASHED = new Map(ORVANE_BUILD.precache.map((rel) => {
  const url = new URL(rel, SCOPE);
  return [url.origin + url.pathname, url.href];
}));

async function hashOf(response) {
  const digest = await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer());
  return Array.from(new Uint8Array(digest).slice(0, 8), (b) => b.toString(16).padStart(2, '0'))
    .join('');
}

// `response` if its body has hash `v`; else the install fails (and is tried again later).
async function checked(response, url, v) {
  if (!response || !response.ok) {
    throw new Error(`${url}: ${response ? `HTTP ${response.status}` : 'no response'}`);
  }
  const got = await hashOf(response);
  if (got !== v) throw new Error(`${url}: content hash ${got}, not ${v}`);
  return response;
}

async function precache() {
  const cache = await caches.open(CACHE);
  const keep = async (url, v, fresh) => {
    if (await cache.match(url)) return;  // checked when it was put there
    let response = fresh ? null : await caches.match(url);
    if (response) {
      try {
        response = await checked(response, url, v);
      } catch (_) {
        response = null;
      }
    }
    if (!response) response = await checked(await fetch(url, fresh ? { cache: 'no-cache' } : {}), url, v);
    await cache.put(url, response);
  };
  const jobs = ORVANE_BUILD.precache.map((rel) => {
    const url = new URL(rel, SCOPE);
    return keep(url.href, url.searchParams.get('v'), false);
  });
  // The packs downloaded when they were chosen: carried over from an older build's cache
  // where the same file is there, never fetched here.
  for (const rel of ORVANE_BUILD.carry || []) {
    const url = new URL(rel, SCOPE);
    jobs.push((async () => {
      if (await cache.match(url.href)) return;
      const old = await caches.match(url.href);
      if (!old) return;
      try {
        await cache.put(url.href, await checked(old, url.href, url.searchParams.get('v')));
      } catch (_) {
        // not carried: fetched again when the pack is chosen
      }
    })());
  }
  // The page has no hash in its address: always this build's copy from the network.
  jobs.push((async () => {
    await cache.delete(PAGE);
    await keep(PAGE, ORVANE_BUILD.page.v, true);
  })());
  await Promise.all(jobs);
}

self.addEventListener('install', (event) => {
  event.waitUntil(precache());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('orvane-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== SCOPE.origin) return;
  if (request.mode === 'navigate') {
    const path = url.pathname;
    if (path !== SCOPE.pathname && path !== new URL(PAGE).pathname) return;
    event.respondWith((async () => {
      const cache = await caches.open(CACHE);
      return (await cache.match(PAGE)) || fetch(request);
    })());
    return;
  }
  if (!url.searchParams.has('v')) {
    const hashed = url.search === '' && HASHED.get(url.origin + url.pathname);
    if (!hashed) return;
    event.respondWith((async () => {
      const cache = await caches.open(CACHE);
      return (await cache.match(hashed)) || fetch(request);
    })());
    return;
  }
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const hit = await cache.match(request);
    if (hit) return hit;
    const response = await fetch(request);
    // Files outside the precache (the lossless sounds of a browser without Ogg Opus, the packs
    // downloaded when chosen) are kept once fetched, checked like the rest.
    try {
      await cache.put(request, (await checked(response, url.href, url.searchParams.get('v'))).clone());
    } catch (_) {
      // not kept: served as it came
    }
    return response;
  })());
});
