// quillgate: decides whether an update payload was signed with a key the updater trusts, in
// Node.js and in browsers, with quillgate's own verifier compiled to WebAssembly.
//
//   import { PublicKey, verify, Policy } from 'quillgate';
//   const verified = await verify(keyText, signatureText, file, new Policy({ expectedFile: 'update.bin' }));
//   console.log(verified.trustedComment.text);
//   verified.free();
//
// The module is found beside this file, so that bundlers and <script type="module"> both
// load it; it is loaded once, when this module is first imported.
import { errors, load } from './binding.js';

const api = await load(new URL('./quillgate.wasm', import.meta.url));

export const { PublicKey, Signature, TrustedKeySet, StreamVerifier, Policy, Verified, TrustedComment, verify, version, memoryBytes } = api;
export { QuillgateError } from './binding.js';
export const {
  InvalidEncoding,
  InvalidSignature,
  IoError,
  UnexpectedKeyId,
  UnsupportedAlgorithm,
  UnsupportedLegacyMode,
  OutOfMemory,
  DuplicateKeyId,
  FileNameMismatch,
  Rollback,
  Expired,
  MissingField,
  MalformedField,
  InvalidPolicy,
  NullArgument,
  LengthTooLarge,
  VerifierFinished,
  InternalError,
} = errors;
