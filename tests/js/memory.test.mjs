// The module's memory over many verifications (a file of its own, so that node --test runs it
// beside the others).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

import { PAYLOAD, packageDir } from './paths.mjs';
import { Signer } from './signer.mjs';

const q = await import(pathToFileURL(path.join(packageDir, 'quillgate.js')));
const signer = new Signer();
const signature = signer.sign(PAYLOAD);

test('100,000 verifications do not grow the module memory', () => {
  const key = q.PublicKey.decode(signer.keyText);
  const decoded = q.Signature.decode(signature);
  const once = () => {
    const verifier = key.verifyStream(decoded);
    verifier.update(PAYLOAD);
    const verified = verifier.finalize(new q.Policy({ expectedFile: 'update.bin' }));
    assert.equal(verified.trustedComment.file(), 'update.bin');
    verified.free();
    verifier.free();
  };
  for (let i = 0; i < 100; i++) once();
  const before = q.memoryBytes();
  for (let i = 0; i < 100000; i++) once();
  assert.equal(q.memoryBytes(), before);
  // The positive control: objects left unfreed do grow it, so the measure can see a leak.
  const kept = [];
  while (q.memoryBytes() === before && kept.length < 1e6) kept.push(q.Signature.decode(signature));
  assert.ok(q.memoryBytes() > before);
  for (const s of kept) s.free();
});
