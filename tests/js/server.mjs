// A static file server on 127.0.0.1 for the browser tests: URL prefixes mapped to directories.
import { createServer } from 'node:http';
import { createReadStream, statSync } from 'node:fs';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

// `mounts`: [[prefix, directory], ...], the longest prefix first.
export async function serve(mounts) {
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const mount = mounts.find(([prefix]) => url.pathname.startsWith(prefix));
    let file = mount && path.join(mount[1], decodeURIComponent(url.pathname.slice(mount[0].length)));
    if (file && !file.startsWith(mount[1])) file = undefined;
    try {
      if (file && statSync(file).isDirectory()) file = path.join(file, 'index.html');
      const size = file && statSync(file).size;
      response.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'content-length': size,
        'cache-control': 'no-store',
      });
      createReadStream(file).pipe(response);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}
