// The JavaScript package's speed against the libraries a JavaScript updater would otherwise
// use, in one Node.js process with interleaved rounds (and again in Chromium with --chromium):
//   - one Ed25519 verification: the module's own curve code (the test module's bare Ed25519
//     export, the same code the package runs) against libsodium-wrappers, @noble/ed25519 and
//     node:crypto (the native floor);
//   - BLAKE2b-512 over 1 MiB chunks: the package's StreamVerifier.update (the copy into the
//     module included) against libsodium-wrappers, hash-wasm, @noble/hashes and node:crypto;
//   - a 64 MiB verification: the package in this process against the native tool's whole run;
//   - the gzipped module's size.
// Each round runs every contender once, in an order turned by one each round; the figures are
// medians over the rounds, and the ratios are taken against a baseline of the same run.
//
// Usage: (cd bench/js && npm ci) then node bench/js/bench-wasm.mjs [--chromium] [--rounds N]
// after `cmake --preset wasm && cmake --build --preset wasm` and the release build of the tool.
import { createHash, createPublicKey, verify as nodeVerify } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import * as noble from '@noble/ed25519';
import { blake2b as nobleBlake2b } from '@noble/hashes/blake2b';
import { sha512 } from '@noble/hashes/sha512';
import { createBLAKE2b } from 'hash-wasm';
import sodiumModule from 'libsodium-wrappers';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const build = path.join(root, 'build/wasm/js');
const tool = path.join(root, 'build/release/src/quillgate');
const args = process.argv.slice(2);
const ROUNDS = Number(args[args.indexOf('--rounds') + 1] || 0) || 15;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const cpuModel = () => readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/)?.[1] ?? 'unknown';
const hex = (s) => Uint8Array.from(s.match(/../g) ?? [], (b) => parseInt(b, 16));

// Runs `work` (a map of name -> function doing `ops` operations) in interleaved rounds and
// returns the median time per operation of each, in microseconds.
async function interleaved(work, ops, rounds = ROUNDS) {
  const names = Object.keys(work);
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (const name of names) await work[name]();  // warm-up
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(r + k) % names.length];
      const start = performance.now();
      await work[name]();
      times[name].push(((performance.now() - start) * 1000) / ops[name]);
    }
  }
  return Object.fromEntries(names.map((n) => [n, median(times[n])]));
}

function printTable(title, perOp, unit, baseline, format) {
  console.log(`\n${title}`);
  for (const [name, value] of Object.entries(perOp)) {
    const ratio = baseline ? ` ${(value / perOp[baseline]).toFixed(2)}x ${baseline}` : '';
    console.log(`  ${name.padEnd(28)} ${format(value).padStart(12)} ${unit}${ratio}`);
  }
}

async function main() {
  const q = await import(pathToFileURL(path.join(build, 'package/quillgate.js')));
  const { load } = await import(pathToFileURL(path.join(build, 'package/binding.js')));
  const testApi = await load(pathToFileURL(path.join(build, 'quillgate-test.wasm')));
  await sodiumModule.ready;
  const sodium = sodiumModule;
  noble.etc.sha512Sync = (...m) => sha512(noble.etc.concatBytes(...m));

  console.log(`quillgate ${q.version()} wasm benchmark`);
  console.log(`Node.js ${process.version}; CPU: ${cpuModel()}; ${ROUNDS} interleaved rounds, medians`);

  // --- One Ed25519 verification -------------------------------------------------------------
  const vector = JSON.parse(readFileSync(path.join(root, 'tests/vectors/rfc8032_ed25519.json'), 'utf8')).tests[2];
  const [sig, pk, msg] = [hex(vector.signature), hex(vector.public_key), hex(vector.message)];
  const N = 300;
  const packed = new Uint8Array([...sig, ...pk, ...msg]);
  const nodeKey = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(pk).toString('base64url') }, format: 'jwk' });
  const ed = await testApi.withBytes(packed, async (p, n) =>
    interleaved(
      {
        quillgate: () => {
          for (let i = 0; i < N; i++) if (testApi.exports.quillgate_test_ed25519_verify(p, p + 64, p + 96, n - 96) !== 1) throw new Error('refused');
        },
        'libsodium-wrappers': () => {
          for (let i = 0; i < N; i++) if (!sodium.crypto_sign_verify_detached(sig, msg, pk)) throw new Error('refused');
        },
        '@noble/ed25519': () => {
          for (let i = 0; i < N / 10; i++) if (!noble.verify(sig, msg, pk)) throw new Error('refused');
        },
        'node:crypto (native floor)': () => {
          for (let i = 0; i < N; i++) if (!nodeVerify(null, msg, nodeKey, sig)) throw new Error('refused');
        },
      },
      { quillgate: N, 'libsodium-wrappers': N, '@noble/ed25519': N / 10, 'node:crypto (native floor)': N },
    ),
  );
  printTable('One Ed25519 verification (goal: quillgate <= 0.9x libsodium-wrappers)', ed, 'us', 'libsodium-wrappers', (v) => v.toFixed(1));

  // --- BLAKE2b-512 throughput --------------------------------------------------------------------
  const CHUNK = new Uint8Array(1 << 20).map((_, i) => (i * 7) & 0xff);
  const CHUNKS = 32;
  const signerKey = readFileSync(path.join(root, 'examples/update.pub.txt'), 'utf8');
  const signerSig = readFileSync(path.join(root, 'examples/update.bin.sig.txt'), 'utf8');
  const key = q.PublicKey.decode(signerKey);
  const signature = q.Signature.decode(signerSig);
  const hashWasm = await createBLAKE2b(512);
  const hashes = await interleaved(
    {
      'quillgate StreamVerifier': () => {
        const verifier = key.verifyStream(signature);
        for (let i = 0; i < CHUNKS; i++) verifier.update(CHUNK);
        verifier.free();
      },
      'libsodium-wrappers': () => {
        const state = sodium.crypto_generichash_init(null, 64);
        for (let i = 0; i < CHUNKS; i++) sodium.crypto_generichash_update(state, CHUNK);
        sodium.crypto_generichash_final(state, 64);
      },
      'hash-wasm': () => {
        hashWasm.init();
        for (let i = 0; i < CHUNKS; i++) hashWasm.update(CHUNK);
        hashWasm.digest('binary');
      },
      '@noble/hashes': () => {
        const h = nobleBlake2b.create({ dkLen: 64 });
        for (let i = 0; i < CHUNKS / 8; i++) h.update(CHUNK);
        h.digest();
      },
      'node:crypto (native floor)': () => {
        const h = createHash('blake2b512');
        for (let i = 0; i < CHUNKS; i++) h.update(CHUNK);
        h.digest();
      },
    },
    { 'quillgate StreamVerifier': CHUNKS, 'libsodium-wrappers': CHUNKS, 'hash-wasm': CHUNKS, '@noble/hashes': CHUNKS / 8, 'node:crypto (native floor)': CHUNKS },
  );
  const throughput = Object.fromEntries(Object.entries(hashes).map(([n, us]) => [n, (1 << 20) / us]));  // MB/s (MiB per s * 1.048576)
  console.log('\nBLAKE2b-512 over 1 MiB chunks (goal: quillgate >= libsodium-wrappers and hash-wasm)');
  for (const [name, mbps] of Object.entries(throughput)) {
    const vs = ['libsodium-wrappers', 'hash-wasm'].map((b) => `${(mbps / throughput[b]).toFixed(2)}x ${b}`).join(', ');
    console.log(`  ${name.padEnd(28)} ${(mbps / 1.048576).toFixed(0).padStart(8)} MiB/s  ${vs}`);
  }

  // --- A 64 MiB verification against the native tool ------------------------------------------------
  const work = mkdtempSync(path.join(tmpdir(), 'quillgate-bench-'));
  try {
    const payload = new Uint8Array(64 << 20).map((_, i) => (i * 13) & 0xff);
    writeFileSync(path.join(work, 'payload.bin'), payload);
    const { Signer } = await import(pathToFileURL(path.join(root, 'tests/js/signer.mjs')));
    const signer = new Signer();
    const sigText = signer.sign(payload, 'file:payload.bin');
    writeFileSync(path.join(work, 'payload.bin.sig'), Buffer.from(sigText).toString('base64') + '\n');
    const encodedKey = Buffer.from(signer.keyText).toString('base64');
    const runs = await interleaved(
      {
        'quillgate in Node.js': async () => (await q.verify(signer.keyText, sigText, payload)).free(),
        'quillgate (native tool, whole run)': () => {
          const r = spawnSync(tool, [path.join(work, 'payload.bin'), path.join(work, 'payload.bin.sig'), encodedKey]);
          if (r.status !== 0) throw new Error(`the tool refused: ${r.stderr}`);
        },
      },
      { 'quillgate in Node.js': 1, 'quillgate (native tool, whole run)': 1 },
      Math.max(ROUNDS, 11),
    );
    printTable('A 64 MiB verification (goal: Node.js <= 1.2x the native tool)', runs, 'ms', 'quillgate (native tool, whole run)', (v) => (v / 1000).toFixed(1));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }

  const gz = gzipSync(readFileSync(path.join(build, 'package/quillgate.wasm')), { level: 9 }).length;
  console.log(`\nquillgate.wasm gzipped (level 9): ${(gz / 1000).toFixed(1)} KB (goal: at most 80 KB)`);
  key.free();
  signature.free();

  if (args.includes('--chromium')) {
    const { chromiumRound } = await import('./bench-chromium.mjs');
    await chromiumRound({ root, build, rounds: ROUNDS, printTable });
  }
}

await main();
