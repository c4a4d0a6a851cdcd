// A test signer for Node.js: node:crypto's Ed25519 and BLAKE2b-512, making key and signature
// texts in the container format for the tables that sign their own cases.
import { createHash, createPrivateKey, createPublicKey, sign } from 'node:crypto';

const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

export class Signer {
  constructor(seedByte = 7, keyId = Buffer.from([1, 2, 3, 4, 5, 6, 7, 8])) {
    this.keyId = keyId;
    this.key = createPrivateKey({
      key: Buffer.concat([PKCS8_ED25519_PREFIX, Buffer.alloc(32, seedByte)]),
      format: 'der',
      type: 'pkcs8',
    });
    const publicKey = Buffer.from(createPublicKey(this.key).export({ format: 'jwk' }).x, 'base64url');
    this.keyText = `untrusted comment: test key\n${Buffer.concat([Buffer.from('Ed'), keyId, publicKey]).toString('base64')}\n`;
  }

  // A signature text of the payload in the digest mode, with `comment` as the trusted comment.
  sign(payload, comment = 'timestamp:1700000000\tfile:update.bin') {
    return this.signDigest(createHash('blake2b512').update(payload).digest(), comment);
  }

  // The same for a payload whose BLAKE2b-512 digest the caller computed.
  signDigest(digest, comment) {
    const signature = sign(null, digest, this.key);
    const globalSignature = sign(null, Buffer.concat([signature, Buffer.from(comment)]), this.key);
    return (
      'untrusted comment: test signature\n' +
      `${Buffer.concat([Buffer.from('ED'), this.keyId, signature]).toString('base64')}\n` +
      `trusted comment: ${comment}\n${globalSignature.toString('base64')}\n`
    );
  }
}

// Per case of policy_cases.json, the key text and the signature text of `payload` with the
// case's comment.
export function signPolicyCases(table, payload) {
  const signer = new Signer();
  return Object.fromEntries(
    table.cases.map((c) => [c.name, { key: signer.keyText, signature: signer.sign(payload, c.comment) }]),
  );
}
