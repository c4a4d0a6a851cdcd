// Keeps the page's own files, so that it opens and verifies without a network once loaded.
// It never sees the files being checked: they are read by the page and never requested.
const CACHE = 'quillgate-page-v1';
const FILES = ['./', './index.html', './style.css', './app.js', './quillgate/quillgate.js', './quillgate/binding.js', './quillgate/quillgate.wasm'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  // The network first, so that a new version is picked up; the kept copy when offline.
  event.respondWith(
    fetch(event.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE).then((cache) => cache.put(event.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(event.request, { ignoreSearch: true })),
  );
});
