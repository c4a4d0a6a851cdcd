// The Chromium round of bench-wasm.mjs, run in the page: the same contenders and rounds, with
// WebCrypto's Ed25519 as the native floor. Sets window.runBench(rounds, vector) -> medians.
import * as noble from '/bench/node_modules/@noble/ed25519/index.js';
import { blake2b as nobleBlake2b } from '/bench/node_modules/@noble/hashes/esm/blake2b.js';
import { sha512 } from '/bench/node_modules/@noble/hashes/esm/sha512.js';
import { createBLAKE2b } from '/bench/node_modules/hash-wasm/dist/index.esm.js';
import { load } from '/quillgate/binding.js';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function interleaved(work, ops, rounds) {
  const names = Object.keys(work);
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (const name of names) await work[name]();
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

window.runBench = async (rounds, { sig, pk, msg, keyText, signatureText }) => {
  [sig, pk, msg] = [sig, pk, msg].map((a) => Uint8Array.from(a));
  await window.sodium.ready;
  const sodium = window.sodium;
  noble.etc.sha512Sync = (...m) => sha512(noble.etc.concatBytes(...m));
  const testApi = await load(new URL('/build/quillgate-test.wasm', location.href));
  const q = await load(new URL('/quillgate/quillgate.wasm', location.href));
  const webKey = await crypto.subtle.importKey('raw', pk, { name: 'Ed25519' }, false, ['verify']);
  const N = 300;
  const packed = new Uint8Array([...sig, ...pk, ...msg]);
  const ed = await testApi.withBytes(packed, (p, n) =>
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
        'WebCrypto (native floor)': async () => {
          for (let i = 0; i < N; i++) if (!(await crypto.subtle.verify('Ed25519', webKey, sig, msg))) throw new Error('refused');
        },
      },
      { quillgate: N, 'libsodium-wrappers': N, '@noble/ed25519': N / 10, 'WebCrypto (native floor)': N },
      rounds,
    ),
  );

  const CHUNK = new Uint8Array(1 << 20).map((_, i) => (i * 7) & 0xff);
  const CHUNKS = 32;
  const key = q.PublicKey.decode(keyText);
  const signature = q.Signature.decode(signatureText);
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
    },
    { 'quillgate StreamVerifier': CHUNKS, 'libsodium-wrappers': CHUNKS, 'hash-wasm': CHUNKS, '@noble/hashes': CHUNKS / 8 },
    rounds,
  );
  return { ed, hashes, userAgent: navigator.userAgent };
};
document.documentElement.dataset.ready = 'true';
