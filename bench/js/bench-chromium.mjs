// The Chromium round of bench-wasm.mjs: the page chromium.html, served from 127.0.0.1 with the
// package and the baselines, in Debian's Chromium through playwright-core.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

export async function chromiumRound({ root, build, rounds, printTable }) {
  const { serve } = await import(path.join(root, 'tests/js/server.mjs'));
  const { server, origin } = await serve([
    ['/bench/', path.join(root, 'bench/js')],
    ['/quillgate/', path.join(build, 'package')],
    ['/build/', build],
  ]);
  const browser = await chromium.launch({
    executablePath: process.env.QUILLGATE_CHROMIUM ?? '/usr/bin/chromium',
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
  try {
    const page = await browser.newPage();
    page.on('pageerror', (error) => console.error('chromium page:', error.message));
    page.on('console', (message) => message.type() === 'error' && console.error('chromium console:', message.text()));
    await page.goto(`${origin}/bench/chromium.html`);
    await page.waitForSelector('html[data-ready="true"]');
    const hex = (s) => [...Buffer.from(s, 'hex')];
    const vector = JSON.parse(readFileSync(path.join(root, 'tests/vectors/rfc8032_ed25519.json'), 'utf8')).tests[2];
    const result = await page.evaluate(([r, input]) => window.runBench(r, input), [
      rounds,
      {
        sig: hex(vector.signature),
        pk: hex(vector.public_key),
        msg: hex(vector.message),
        keyText: readFileSync(path.join(root, 'examples/update.pub.txt'), 'utf8'),
        signatureText: readFileSync(path.join(root, 'examples/update.bin.sig.txt'), 'utf8'),
      },
    ]);
    console.log(`\nChromium: ${result.userAgent}`);
    printTable('Chromium: one Ed25519 verification', result.ed, 'us', 'libsodium-wrappers', (v) => v.toFixed(1));
    const throughput = Object.fromEntries(Object.entries(result.hashes).map(([n, us]) => [n, (1 << 20) / us / 1.048576]));
    console.log('\nChromium: BLAKE2b-512 over 1 MiB chunks');
    for (const [name, mibps] of Object.entries(throughput)) {
      const vs = ['libsodium-wrappers', 'hash-wasm'].map((b) => `${(mibps / throughput[b]).toFixed(2)}x ${b}`).join(', ');
      console.log(`  ${name.padEnd(28)} ${mibps.toFixed(0).padStart(8)} MiB/s  ${vs}`);
    }
  } finally {
    await browser.close();
    server.close();
  }
}
