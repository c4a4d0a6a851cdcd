// The package's interface in Node.js: the payload forms, the verdict's reach, the policy's
// checks, the errors and the freeing of what the module holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Readable } from 'node:stream';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

import { PAYLOAD, packageDir } from './paths.mjs';
import { Signer } from './signer.mjs';

const q = await import(pathToFileURL(path.join(packageDir, 'quillgate.js')));
const signer = new Signer();
const signature = signer.sign(PAYLOAD);
const tampered = Uint8Array.from([...PAYLOAD, 0x78]);

async function* chunksOf(bytes, size) {
  for (let i = 0; i < bytes.length; i += size) yield bytes.subarray(i, i + size);
}

test('every payload form gives the verdict, chunked in any way', async () => {
  const forms = {
    Uint8Array: (b) => b,
    ArrayBuffer: (b) => b.slice().buffer,
    DataView: (b) => new DataView(b.slice().buffer),
    Blob: (b) => new Blob([b.subarray(0, 5), b.subarray(5)]),
    ReadableStream: (b) => new Blob([b]).stream(),
    'async iterable of single bytes': (b) => chunksOf(b, 1),
    'iterable of chunks': (b) => [b.subarray(0, 3), new Uint8Array(0), b.subarray(3)],
    'Node readable': (b) => Readable.from([Buffer.from(b.subarray(0, 7)), Buffer.from(b.subarray(7))]),
  };
  for (const [name, make] of Object.entries(forms)) {
    const verified = await q.verify(signer.keyText, signature, make(PAYLOAD));
    assert.equal(verified.trustedComment.text, 'timestamp:1700000000\tfile:update.bin', name);
    verified.free();
    await assert.rejects(q.verify(signer.keyText, signature, make(tampered)), q.InvalidSignature, name);
  }
  await assert.rejects(q.verify(signer.keyText, signature, 'a string is no payload'), TypeError);
});

test('a stream verifier fed by the caller gives one verdict', () => {
  const key = q.PublicKey.decode(signer.keyText);
  const verifier = key.verifyStream(signature);
  for (const byte of PAYLOAD) verifier.update(Uint8Array.of(byte));
  const verified = verifier.finalize();
  assert.deepEqual(verified.trustedComment.fields(), [['timestamp', '1700000000'], ['file', 'update.bin']]);
  assert.equal(verified.trustedComment.timestamp(), 1700000000n);
  assert.equal(verified.trustedComment.file(), 'update.bin');
  assert.throws(() => verifier.finalize(), q.VerifierFinished);
  assert.throws(() => verifier.update(new Uint8Array(0)), q.VerifierFinished);
  for (const handle of [verified, verifier, key]) handle.free();
});

test('a key set picks the key by key id and refuses a duplicate with its index', async () => {
  const other = new Signer(9, Buffer.from('abcdefgh'));
  const set = q.TrustedKeySet.decode([other.keyText, signer.keyText]);
  (await q.verify(set, signature, PAYLOAD)).free();
  await assert.rejects(q.verify(q.TrustedKeySet.decode([other.keyText]), signature, PAYLOAD), q.UnexpectedKeyId);
  assert.throws(() => q.TrustedKeySet.decode([signer.keyText, other.keyText, signer.keyText]), (error) => {
    assert.ok(error instanceof q.DuplicateKeyId && error instanceof q.QuillgateError);
    assert.match(error.message, /key text 2/);
    return true;
  });
  set.free();
});

test('a key text is read as a key file holds it: both forms, the line at fault named', async () => {
  const other = new Signer(9, Buffer.from('abcdefgh'));
  const base64Line = Buffer.from(signer.keyText).toString('base64');
  const set = q.TrustedKeySet.readText(`${other.keyText}\n${base64Line}\n`);
  (await q.verify(set, signature, PAYLOAD)).free();
  set.free();
  const refusals = [
    [`${signer.keyText}\n${base64Line}\n`, q.DuplicateKeyId, /key text line 4: .*key text line 1/],
    [`${other.keyText}\nnot a key\n`, q.InvalidEncoding, /key text line 4/],
    ['\n\n', q.InvalidEncoding, /found none/],
  ];
  for (const [text, Kind, message] of refusals) {
    assert.throws(() => q.TrustedKeySet.readText(text), (error) => {
      assert.ok(error instanceof Kind, error.message);
      assert.match(error.message, message);
      return true;
    });
  }
});

test('the errors carry the kind and the detailed message', () => {
  const cases = [
    ['not a key', q.InvalidEncoding],
    [signer.keyText.replace(/\n$/, 'AAAA\n'), q.InvalidEncoding],
    [signer.keyText.replace('RWQ', 'AAA'), q.UnsupportedAlgorithm],
    [`untrusted comment: x\n${Buffer.from('XX' + 'k'.repeat(40)).toString('base64')}\n`, q.UnsupportedAlgorithm],
  ];
  for (const [text, Kind] of cases) {
    assert.throws(
      () => q.PublicKey.decode(text),
      (error) => error instanceof Kind && error.kind === Kind.name && error.name === Kind.name && error.message !== '',
    );
  }
  assert.throws(() => q.Signature.decode(new Uint8Array([0xff, 0x0a])), q.InvalidEncoding);
});

test('a verdict comes from a successful verification only', () => {
  for (const Cls of [q.Verified, q.TrustedComment, q.PublicKey, q.StreamVerifier]) {
    assert.throws(() => new Cls(), TypeError);
  }
});

test('a policy is checked for type and range when made, and applied after the signatures', async () => {
  const bad = [{ notOlderThan: 1.5 }, { maxAge: 2 ** 53 }, { now: -1 }, { now: 1n << 63n }, { maxAge: '10' }, { maxClockSkew: true }, { expectedFile: 7 }];
  for (const fields of bad) {
    assert.throws(() => new q.Policy(fields), (error) => error instanceof q.InvalidPolicy && error.kind === 'InvalidPolicy', String(Object.values(fields)[0]));
  }
  const limit = new q.Policy({ notOlderThan: (1n << 63n) - 1n });
  await assert.rejects(q.verify(signer.keyText, signature, PAYLOAD, limit), q.Rollback);
  // A bad signature is InvalidSignature whatever the policy would say.
  await assert.rejects(q.verify(signer.keyText, signature, tampered, limit), q.InvalidSignature);
  const policy = { expectedFile: 'update.bin', maxAge: 60, now: 1700000030 };
  (await q.verify(signer.keyText, signature, PAYLOAD, policy)).free();
  await assert.rejects(q.verify(signer.keyText, signature, PAYLOAD, { ...policy, now: 1700000061n }), q.Expired);
});

test('freed objects are refused, and freeing twice is harmless', () => {
  const key = q.PublicKey.decode(signer.keyText);
  key.free();
  key.free();
  assert.throws(() => key.verifyStream(signature), /used after free/);
  const disposed = q.Signature.decode(signature);
  disposed[Symbol.dispose ?? Symbol.for('nodejs.dispose')]();
  assert.throws(() => key.verifyStream(disposed), /used after free/);
});
