// Types of the quillgate package.

/** A key text, a signature text or a chunk: text is taken as UTF-8. */
export type Text = string | Uint8Array | ArrayBuffer | ArrayBufferView;
/** Bytes of a payload. */
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;
/** A payload, always streamed: never read whole into memory. */
export type Payload =
  | Bytes
  | Blob
  | ReadableStream<Uint8Array>
  | AsyncIterable<Bytes>
  | Iterable<Bytes>;
/** Unix seconds or a number of seconds: a bigint or a safe integer, 0 to 2^63 - 1. */
export type Seconds = bigint | number;

interface Owned {
  /** Frees what the object holds in the module now; idempotent. The object is unusable after. */
  free(): void;
  [Symbol.dispose](): void;
}

export class PublicKey implements Owned {
  private constructor();
  /** Decodes a plain public key text (two lines). Throws InvalidEncoding or UnsupportedAlgorithm. */
  static decode(text: Text): PublicKey;
  /** Starts a streamed verification. Throws UnexpectedKeyId, UnsupportedLegacyMode. */
  verifyStream(signature: Signature | Text): StreamVerifier;
  free(): void;
  [Symbol.dispose](): void;
}

export class Signature implements Owned {
  private constructor();
  /** Decodes a plain signature text (four lines). Throws InvalidEncoding or UnsupportedAlgorithm. */
  static decode(text: Text): Signature;
  free(): void;
  [Symbol.dispose](): void;
}

export class TrustedKeySet implements Owned {
  private constructor();
  /** Decodes key texts into a set; throws for the first that does not decode or repeats a key id. */
  static decode(texts: Iterable<Text>): TrustedKeySet;
  /** Reads the keys of a key text as a key file holds them; throws naming the line at fault. */
  static readText(text: Text): TrustedKeySet;
  /** Starts a streamed verification with the key whose id the signature carries. */
  verifyStream(signature: Signature | Text): StreamVerifier;
  free(): void;
  [Symbol.dispose](): void;
}

export interface PolicyFields {
  /** The trusted comment's file: must be this name, byte for byte (else FileNameMismatch). */
  expectedFile?: string;
  /** Its timestamp: must not be older (else Rollback). */
  notOlderThan?: Seconds;
  /** now - timestamp: must not exceed this (else Expired). */
  maxAge?: Seconds;
  /** The current time for maxAge; the clock's when not given. */
  now?: Seconds;
  /** How far after now a timestamp may lie for maxAge (else Expired); a day when not given. */
  maxClockSkew?: Seconds;
  /**
   * Accept a release whose expires: (the signer's expiry) passed or is malformed, which every
   * policy refuses otherwise: this gives up the signer's own limit on how long a release may be
   * installed.
   */
  ignoreExpiry?: boolean;
}

export class Policy {
  /** Throws InvalidPolicy for a value of the wrong type or outside 0 .. 2^63 - 1. */
  constructor(fields?: PolicyFields);
  readonly expectedFile: string | undefined;
  readonly notOlderThan: bigint | undefined;
  readonly maxAge: bigint | undefined;
  readonly now: bigint | undefined;
  readonly maxClockSkew: bigint | undefined;
  readonly ignoreExpiry: boolean;
}

export class TrustedComment {
  private constructor();
  /** The comment's bytes as signed. */
  readonly raw: Uint8Array;
  /** The comment as text. */
  readonly text: string;
  /** The tab-separated fields in order, as [name, value] cut at the first ':'. */
  fields(): Array<[string, string]>;
  /** The value of the first field called `name`, or undefined. */
  find(name: string): string | undefined;
  /** The timestamp: field in Unix seconds. Throws MissingField or MalformedField. */
  timestamp(): bigint;
  /** The expires: field (the signer's expiry) in Unix seconds, with the errors of timestamp(). */
  expires(): bigint;
  /** The file: field. Throws MissingField, or MalformedField when empty or repeated. */
  file(): string;
}

/** A successful verification: the only way to the trusted comment. */
export class Verified implements Owned {
  private constructor();
  readonly trustedComment: TrustedComment;
  /** Checks a policy on the trusted comment; throws its failure. */
  check(policy: Policy | PolicyFields): void;
  free(): void;
  [Symbol.dispose](): void;
}

export class StreamVerifier implements Owned {
  private constructor();
  /** Absorbs the next bytes of the payload. Throws VerifierFinished after finalize(). */
  update(chunk: Bytes): void;
  /** The verdict: a Verified, or InvalidSignature, or the policy's failure. Once only. */
  finalize(policy?: Policy | PolicyFields): Verified;
  free(): void;
  [Symbol.dispose](): void;
}

export interface VerifyOptions {
  /** Called after each chunk with the number of payload bytes absorbed so far. */
  onProgress?: (bytes: number) => void;
}

/** Verifies a payload, streamed; rejects with a QuillgateError for every failure. */
export function verify(
  keys: PublicKey | TrustedKeySet | Text,
  signature: Signature | Text,
  payload: Payload,
  policy?: Policy | PolicyFields,
  options?: VerifyOptions,
): Promise<Verified>;

/** The module's version, such as "0.1.0". */
export function version(): string;
/** The module's memory in bytes: it grows as needed and never shrinks. */
export function memoryBytes(): number;

export class QuillgateError extends Error {
  /** The error kind's name, as C, C++ and Python spell it. */
  readonly kind: string;
  readonly osError: number;
  readonly path: string;
}
export class InvalidEncoding extends QuillgateError {}
export class InvalidSignature extends QuillgateError {}
export class IoError extends QuillgateError {}
export class UnexpectedKeyId extends QuillgateError {}
export class UnsupportedAlgorithm extends QuillgateError {}
export class UnsupportedLegacyMode extends QuillgateError {}
export class OutOfMemory extends QuillgateError {}
export class DuplicateKeyId extends QuillgateError {}
export class FileNameMismatch extends QuillgateError {}
export class Rollback extends QuillgateError {}
export class Expired extends QuillgateError {}
export class MissingField extends QuillgateError {}
export class MalformedField extends QuillgateError {}
export class InvalidPolicy extends QuillgateError {}
export class NullArgument extends QuillgateError {}
export class LengthTooLarge extends QuillgateError {}
export class VerifierFinished extends QuillgateError {}
export class InternalError extends QuillgateError {}
