// The JavaScript side of quillgate's WebAssembly module: the C interface of the module wrapped
// in classes named as in the C++, C and Python interfaces. Every verdict is computed in the
// module; nothing is handed to the platform's own cryptography.
//
// Memory: every object made in the module (a key, a signature, a key set, a verifier, a
// verdict) is owned by one JavaScript object, freed by its free() (or [Symbol.dispose], for
// `using`), or else by a FinalizationRegistry once the object is garbage; free() is
// idempotent. The module's memory is a WebAssembly.Memory that grows and never shrinks, so a
// view of it is taken anew after every call that may allocate.

const STATUS_OK = 0;
const STATUS_OUT_OF_MEMORY = 8;
const STATUS_MISSING_FIELD = 13;
// The size of the slices in which a chunk is copied into the module.
const SLICE_BYTES = 1 << 20;
// How much of a Blob is read between two pauses for the event loop.
const YIELD_BYTES = 8 << 20;
// The largest value in seconds a policy holds, in every interface (the largest signed 64-bit
// integer): QUILLGATE_POLICY_SECONDS_MAX.
const POLICY_SECONDS_MAX = (1n << 63n) - 1n;

const dispose = typeof Symbol.dispose === 'symbol' ? Symbol.dispose : Symbol.for('nodejs.dispose');

// --- Errors ---------------------------------------------------------------------------------

/** A failure reported by quillgate. `kind` is the error kind's name as C, C++ and Python spell it. */
export class QuillgateError extends Error {
  constructor(message, osError = 0, path = '') {
    super(message);
    this.osError = osError;
    this.path = path;
  }
  get kind() {
    return 'QuillgateError';
  }
  get name() {
    return this.kind;
  }
}

// The kinds of the C statuses, by status value.
const KINDS = [
  [1, 'InvalidEncoding'],
  [2, 'InvalidSignature'],
  [3, 'IoError'],
  [5, 'UnexpectedKeyId'],
  [6, 'UnsupportedAlgorithm'],
  [7, 'UnsupportedLegacyMode'],
  [8, 'OutOfMemory'],
  [9, 'DuplicateKeyId'],
  [10, 'FileNameMismatch'],
  [11, 'Rollback'],
  [12, 'Expired'],
  [13, 'MissingField'],
  [14, 'MalformedField'],
  [15, 'InvalidPolicy'],
  [32, 'NullArgument'],
  [33, 'LengthTooLarge'],
  [34, 'VerifierFinished'],
  [35, 'InternalError'],
];

function errorClass(kind) {
  // A named class per kind, so that `instanceof InvalidSignature` and the stack show the kind.
  const cls = {
    [kind]: class extends QuillgateError {
      get kind() {
        return kind;
      }
    },
  }[kind];
  return cls;
}

/** The error classes by kind name ("InvalidSignature", ...). */
export const errors = Object.freeze(Object.fromEntries(KINDS.map(([, kind]) => [kind, errorClass(kind)])));
const ERROR_BY_STATUS = new Map(KINDS.map(([status, kind]) => [status, errors[kind]]));

// --- The module -------------------------------------------------------------------------------

async function fetchModuleBytes(url) {
  if (url.protocol === 'file:') {
    // Node.js: fetch does not read files. The specifier is not a literal, so that bundlers do
    // not pull a Node.js module into a browser build.
    const fsModule = 'node:fs/promises';
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ fsModule);
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`quillgate: cannot load ${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

async function instantiateModule(url, imports) {
  if (url.protocol !== 'file:' && typeof WebAssembly.instantiateStreaming === 'function') {
    try {
      return (await WebAssembly.instantiateStreaming(fetch(url), imports)).instance;
    } catch (error) {
      // A server that does not send application/wasm: compile from the bytes instead.
      if (!(error instanceof TypeError)) throw error;
    }
  }
  return (await WebAssembly.instantiate(await fetchModuleBytes(url), imports)).instance;
}

/**
 * Loads the module at `url` and returns the interface bound to it: the classes and functions
 * that the package exports, and `exports`, the module's own.
 */
export async function load(url) {
  let memory = null;
  // The module's one import: the clock, for a policy's maximum age when no `now` is given.
  const imports = {
    wasi_snapshot_preview1: {
      clock_time_get(clockId, _precision, resultPointer) {
        // Clock 0 is the real-time clock, 1 the monotonic one; both in nanoseconds.
        const nanoseconds =
          clockId === 0
            ? BigInt(Date.now()) * 1000000n
            : BigInt(Math.round(performance.now() * 1e6));
        new DataView(memory.buffer).setBigUint64(resultPointer, nanoseconds, true);
        return 0;
      },
    },
  };
  const instance = await instantiateModule(url, imports);
  const x = instance.exports;
  memory = x.memory;
  x._initialize();
  return bind(x);
}

function bind(x) {
  const memory = x.memory;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder('utf-8', { fatal: false });
  const u8 = () => new Uint8Array(memory.buffer);
  const view = () => new DataView(memory.buffer);
  const u32 = (pointer) => view().getUint32(pointer, true);
  // A trap (memory exhausted) leaves the module unusable: every later call would run on a
  // heap in an unknown state, so the interface refuses them.
  let broken = false;

  function call(fn, ...args) {
    if (broken) throw new errors.OutOfMemory('the module ran out of memory earlier and is unusable');
    try {
      return fn(...args);
    } catch (error) {
      if (error instanceof WebAssembly.RuntimeError) {
        broken = true;
        throw new errors.OutOfMemory(`the module stopped: ${error.message}`);
      }
      throw error;
    }
  }

  function malloc(size) {
    const pointer = call(x.malloc, Math.max(size, 1));
    if (pointer === 0) throw new errors.OutOfMemory('the module has no memory left');
    return pointer;
  }

  // A C string of the module, up to its NUL.
  function cString(pointer) {
    const bytes = u8();
    let end = pointer;
    while (bytes[end] !== 0) end++;
    return decoder.decode(bytes.subarray(pointer, end));
  }

  // Scratch words for the C functions' output arguments, one block per call.
  function withOutputs(count, body) {
    const block = malloc(4 * count);
    u8().fill(0, block, block + 4 * count);
    try {
      return body((i) => block + 4 * i);
    } finally {
      call(x.free, block);
    }
  }

  // `bytes` copied into the module for the duration of `body`.
  function withBytes(bytes, body) {
    const pointer = malloc(bytes.length);
    u8().set(bytes, pointer);
    try {
      return body(pointer, bytes.length);
    } finally {
      call(x.free, pointer);
    }
  }

  function throwStatus(status, errorPointer = 0) {
    const Cls = ERROR_BY_STATUS.get(status) ?? QuillgateError;
    if (errorPointer !== 0) {
      const message = cString(call(x.quillgate_error_message, errorPointer));
      const osError = call(x.quillgate_error_os_error, errorPointer);
      const path = cString(call(x.quillgate_error_path, errorPointer));
      call(x.quillgate_error_free, errorPointer);
      throw new Cls(message, osError, path);
    }
    throw new Cls(cString(call(x.quillgate_status_message, status)));
  }

  function check(status, errorPointer = 0) {
    if (status !== STATUS_OK) throwStatus(status, errorPointer);
    if (errorPointer !== 0) call(x.quillgate_error_free, errorPointer);
  }

  function asBytes(value, what) {
    if (typeof value === 'string') return encoder.encode(value);
    return asBinary(value, what);
  }

  // Payload bytes, never a string: which encoding would be meant?
  function asBinary(value, what) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw new TypeError(`${what}: expected ${what === 'chunk' || what === 'payload' ? '' : 'a string, '}a Uint8Array or an ArrayBuffer`);
  }

  // The module's one buffer for chunks on their way in, made on first use and kept: every
  // update() copies its chunk through it, SLICE_BYTES at a time.
  let input = 0;
  const inputBuffer = () => (input !== 0 ? input : (input = malloc(SLICE_BYTES)));

  // --- Owned handles -------------------------------------------------------------------------

  const registry = new FinalizationRegistry(({ pointer, free }) => {
    if (!broken) free(pointer);
  });
  const token = Symbol('quillgate handle');

  class Handle {
    #pointer;
    #free;
    constructor(check, pointer, free) {
      if (check !== token) throw new TypeError('quillgate objects are made by decode and verify only');
      this.#pointer = pointer;
      this.#free = free;
      registry.register(this, { pointer, free }, this);
    }
    // The module's pointer; throws once freed.
    get _pointer() {
      if (this.#pointer === 0) throw new TypeError(`${this.constructor.name} used after free()`);
      return this.#pointer;
    }
    /** Frees what the object holds in the module now; idempotent. The object is unusable after. */
    free() {
      if (this.#pointer === 0) return;
      registry.unregister(this);
      const pointer = this.#pointer;
      this.#pointer = 0;
      if (!broken) this.#free(pointer);
    }
    [dispose]() {
      this.free();
    }
  }

  function decodeText(fn, text, what) {
    const bytes = asBytes(text, what);
    return withBytes(bytes, (pointer, length) =>
      withOutputs(2, (out) => {
        const status = call(fn, pointer, length, out(0), out(1));
        check(status, u32(out(1)));
        return u32(out(0));
      }),
    );
  }

  class Signature extends Handle {
    /** Decodes a plain signature text (four lines). Throws InvalidEncoding or UnsupportedAlgorithm. */
    static decode(text) {
      return new Signature(token, decodeText(x.quillgate_signature_decode, text, 'signature'), x.quillgate_signature_free);
    }
  }

  class PublicKey extends Handle {
    /** Decodes a plain public key text (two lines). Throws InvalidEncoding or UnsupportedAlgorithm. */
    static decode(text) {
      return new PublicKey(token, decodeText(x.quillgate_public_key_decode, text, 'public key'), x.quillgate_public_key_free);
    }
    /** Starts a streamed verification against the signature. */
    verifyStream(signature) {
      return startVerifier(x.quillgate_public_key_verify_stream, this, signature);
    }
  }

  class TrustedKeySet extends Handle {
    /**
     * Decodes key texts into a set, for a key rotation: the signature's key id picks the key.
     * Throws for the first text that does not decode, or that repeats a key id; the message
     * names its index. Key files are not read here: there is no file system in a browser.
     */
    static decode(texts) {
      const all = Array.from(texts, (text, i) => asBytes(text, `key text ${i}`));
      const total = all.reduce((sum, bytes) => sum + bytes.length, 0);
      const data = malloc(total);
      const table = malloc(8 * all.length);
      try {
        let offset = data;
        all.forEach((bytes, i) => {
          u8().set(bytes, offset);
          view().setUint32(table + 4 * i, offset, true);
          view().setUint32(table + 4 * all.length + 4 * i, bytes.length, true);
          offset += bytes.length;
        });
        const pointer = withOutputs(3, (out) => {
          const status = call(
            x.quillgate_trusted_key_set_decode,
            table,
            table + 4 * all.length,
            all.length,
            out(0),
            out(1),
            out(2),
          );
          check(status, u32(out(2)));
          return u32(out(1));
        });
        return new TrustedKeySet(token, pointer, x.quillgate_trusted_key_set_free);
      } finally {
        call(x.free, table);
        call(x.free, data);
      }
    }
    /**
     * Reads the keys of a key text as a key file holds them (its content, read by the caller):
     * one or more public keys, each the plain two-line text or the Base64 of that text on one
     * line, with blank lines between them. Throws for a line that is not a usable key or repeats
     * a key id, the message naming the line, and for a text without any key.
     */
    static readText(text) {
      return new TrustedKeySet(
        token,
        decodeText(x.quillgate_trusted_key_set_read_text, text, 'key text'),
        x.quillgate_trusted_key_set_free,
      );
    }
    /** Starts a streamed verification with the key whose id the signature carries. */
    verifyStream(signature) {
      return startVerifier(x.quillgate_trusted_key_set_verify_stream, this, signature);
    }
  }

  const asKeys = (keys) => (keys instanceof PublicKey || keys instanceof TrustedKeySet ? keys : PublicKey.decode(keys));

  function startVerifier(fn, keys, signature) {
    const decoded = signature instanceof Signature ? null : Signature.decode(signature);
    try {
      const pointer = withOutputs(2, (out) => {
        const status = call(fn, keys._pointer, (decoded ?? signature)._pointer, out(0), out(1));
        check(status, u32(out(1)));
        return u32(out(0));
      });
      return new StreamVerifier(token, pointer, x.quillgate_stream_verifier_free);
    } finally {
      decoded?.free();
    }
  }

  // --- Policy ---------------------------------------------------------------------------------

  // A Unix time or a number of seconds: a bigint or a safe integer, from 0 to
  // POLICY_SECONDS_MAX. Anything else is refused with InvalidPolicy, naming the field as this
  // interface spells it and as C, C++ and Python do.
  function seconds(value, name, cName) {
    const field = `Policy ${name} (${cName})`;
    const range = `seconds from 0 to ${POLICY_SECONDS_MAX}`;
    if (typeof value === 'number') {
      if (!Number.isSafeInteger(value)) {
        throw new errors.InvalidPolicy(`${field}: expected ${range} (a bigint, or a safe integer), found ${value}`);
      }
      value = BigInt(value);
    } else if (typeof value !== 'bigint') {
      throw new errors.InvalidPolicy(`${field}: expected ${range} (a bigint or an integer), found ${typeof value} ${String(value)}`);
    }
    if (value < 0n || value > POLICY_SECONDS_MAX) throw new errors.InvalidPolicy(`${field}: expected ${range}, found ${value}`);
    return value;
  }

  /**
   * What an update must satisfy beyond a valid signature, checked on the authenticated trusted
   * comment: its file: equals `expectedFile`; its timestamp: is not older than `notOlderThan`
   * (against a rollback) nor than `now - maxAge` (against a freeze); `now` defaults to the
   * clock. maxAge, the one check that trusts the clock, also refuses a timestamp more than
   * `maxClockSkew` seconds after now (a day when not given). Every policy, an empty one too,
   * refuses a release whose expires: (the signer's expiry) is at or before now as Expired, and
   * one whose expires: is malformed as MalformedField; `ignoreExpiry: true` accepts both, and
   * gives up the signer's own limit on how long a release may be installed: a mirror may then
   * serve a release that its signer let expire, for as long as it likes. Every value is checked
   * when the policy is made: InvalidPolicy for one of the wrong type or out of range.
   */
  class Policy {
    constructor({ expectedFile, notOlderThan, maxAge, now, maxClockSkew, ignoreExpiry } = {}) {
      if (expectedFile !== undefined && typeof expectedFile !== 'string') {
        throw new errors.InvalidPolicy(`Policy expectedFile (expected_file): expected a file name (a string), found ${typeof expectedFile}`);
      }
      this.expectedFile = expectedFile;
      this.notOlderThan = notOlderThan === undefined ? undefined : seconds(notOlderThan, 'notOlderThan', 'not_older_than');
      this.maxAge = maxAge === undefined ? undefined : seconds(maxAge, 'maxAge', 'max_age');
      this.now = now === undefined ? undefined : seconds(now, 'now', 'now');
      this.maxClockSkew = maxClockSkew === undefined ? undefined : seconds(maxClockSkew, 'maxClockSkew', 'max_clock_skew');
      if (ignoreExpiry !== undefined && typeof ignoreExpiry !== 'boolean') {
        throw new errors.InvalidPolicy(`Policy ignoreExpiry (ignore_expiry): expected true or false, found ${typeof ignoreExpiry}`);
      }
      this.ignoreExpiry = ignoreExpiry === true;
      Object.freeze(this);
    }
  }

  // The C policy for `policy` (or none), alive for the duration of `body`.
  function withPolicy(policy, body) {
    if (policy === undefined || policy === null) return body(0);
    if (!(policy instanceof Policy)) policy = new Policy(policy);
    const pointer = withOutputs(1, (out) => {
      check(call(x.quillgate_policy_new, out(0)));
      return u32(out(0));
    });
    try {
      if (policy.expectedFile !== undefined) {
        withBytes(encoder.encode(policy.expectedFile), (name, length) =>
          check(call(x.quillgate_policy_expect_file, pointer, name, length)),
        );
      }
      if (policy.notOlderThan !== undefined) check(call(x.quillgate_policy_not_older_than, pointer, policy.notOlderThan));
      if (policy.maxAge !== undefined) check(call(x.quillgate_policy_max_age, pointer, policy.maxAge));
      if (policy.now !== undefined) check(call(x.quillgate_policy_now, pointer, policy.now));
      if (policy.maxClockSkew !== undefined) check(call(x.quillgate_policy_max_clock_skew, pointer, policy.maxClockSkew));
      if (policy.ignoreExpiry) check(call(x.quillgate_policy_ignore_expiry, pointer, 1));
      return body(pointer);
    } finally {
      call(x.quillgate_policy_free, pointer);
    }
  }

  // --- Verdict --------------------------------------------------------------------------------

  /** The trusted comment of a verified signature: authentic, as the signer wrote it. */
  class TrustedComment {
    #verified;
    constructor(check, verified) {
      if (check !== token) throw new TypeError('a TrustedComment comes from a Verified only');
      this.#verified = verified;
      const [pointer, length] = withOutputs(2, (out) => {
        checkStatus(call(x.quillgate_verified_trusted_comment, verified._pointer, out(0), out(1)));
        return [u32(out(0)), u32(out(1))];
      });
      /** The comment's bytes as signed. */
      this.raw = u8().slice(pointer, pointer + length);
      /** The comment as text (invalid UTF-8 replaced). */
      this.text = decoder.decode(this.raw);
      Object.freeze(this);
    }
    /** The tab-separated fields in order, as [name, value] cut at the first ':'. */
    fields() {
      if (this.text === '') return [];
      return this.text.split('\t').map((field) => {
        const colon = field.indexOf(':');
        return colon < 0 ? [field, ''] : [field.slice(0, colon), field.slice(colon + 1)];
      });
    }
    /** The value of the first field called `name`, or undefined. */
    find(name) {
      return withBytes(encoder.encode(name), (namePointer, nameLength) =>
        withOutputs(2, (out) => {
          const status = call(x.quillgate_verified_field, this.#verified._pointer, namePointer, nameLength, out(0), out(1));
          if (status === STATUS_MISSING_FIELD) return undefined;
          checkStatus(status);
          const value = u32(out(0));
          return decoder.decode(u8().subarray(value, value + u32(out(1))));
        }),
      );
    }
    /** The timestamp: field in Unix seconds, as a bigint. Throws MissingField or MalformedField. */
    timestamp() {
      return withOutputs(3, (out) => {
        // out(0) and out(1) hold the 64-bit value (8-byte aligned: malloc's blocks are).
        const status = call(x.quillgate_verified_timestamp, this.#verified._pointer, out(0), out(2));
        check(status, u32(out(2)));
        return view().getBigUint64(out(0), true);
      });
    }
    /** The expires: field (the signer's expiry) in Unix seconds, as a bigint; the errors of timestamp(). */
    expires() {
      return withOutputs(3, (out) => {
        const status = call(x.quillgate_verified_expires, this.#verified._pointer, out(0), out(2));
        check(status, u32(out(2)));
        return view().getBigUint64(out(0), true);
      });
    }
    /** The file: field. Throws MissingField without one, MalformedField when empty or repeated. */
    file() {
      const values = this.fields().filter(([name]) => name === 'file');
      if (values.length === 0) throw new errors.MissingField('the trusted comment has no file: field');
      if (values.length > 1) throw new errors.MalformedField('the trusted comment has the field file: more than once');
      if (values[0][1] === '') throw new errors.MalformedField("the trusted comment's file: field is empty, expected a file name");
      return values[0][1];
    }
    toString() {
      return this.text;
    }
  }

  function checkStatus(status) {
    if (status !== STATUS_OK) throwStatus(status);
  }

  /** A successful verification: the only way to the trusted comment. */
  class Verified extends Handle {
    #comment;
    get trustedComment() {
      this.#comment ??= new TrustedComment(token, this);
      return this.#comment;
    }
    /** Checks a policy on the trusted comment; throws its failure. */
    check(policy) {
      withPolicy(policy, (policyPointer) =>
        withOutputs(1, (out) => check(call(x.quillgate_verified_check, this._pointer, policyPointer, out(0)), u32(out(0)))),
      );
    }
  }

  // --- Streaming ------------------------------------------------------------------------------

  /** A verification in progress: update() with every chunk in order, then finalize() once. */
  class StreamVerifier extends Handle {
    /** Absorbs the next bytes of the payload; how the payload is cut does not matter. */
    update(chunk) {
      const bytes = asBinary(chunk, 'chunk');
      const verifier = this._pointer;
      const buffer = inputBuffer();  // first: making it may grow the memory
      // An empty chunk is passed on too: after finalize() it is refused like any other.
      let offset = 0;
      do {
        const slice = bytes.subarray(offset, offset + SLICE_BYTES);
        u8().set(slice, buffer);
        checkStatus(call(x.quillgate_stream_verifier_update, verifier, buffer, slice.length));
        offset += SLICE_BYTES;
      } while (offset < bytes.length);
    }
    /**
     * The verdict on every byte given to update(): a Verified only when both signatures verify
     * (else InvalidSignature) and then the policy holds (else its failure).
     */
    finalize(policy) {
      const verifier = this._pointer;
      const pointer = withPolicy(policy, (policyPointer) =>
        withOutputs(2, (out) => {
          const status = call(x.quillgate_stream_verifier_finalize, verifier, policyPointer, out(0), out(1));
          check(status, u32(out(1)));
          return u32(out(0));
        }),
      );
      return new Verified(token, pointer, x.quillgate_verified_free);
    }
  }

  // A Blob's bytes through one reused buffer, so that memory stays flat however large the Blob
  // is; every YIELD_BYTES a pause for the event loop, so that a page repaints (its progress bar)
  // where the stream's buffered chunks would otherwise arrive without one.
  async function* blobChunks(blob) {
    const stream = blob.stream();
    let reader;
    try {
      reader = stream.getReader({ mode: 'byob' });
    } catch {
      yield* chunksOf(stream);  // a stream without reads into the caller's buffer
      return;
    }
    let buffer = new ArrayBuffer(SLICE_BYTES);
    let sincePause = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read(new Uint8Array(buffer));
        if (done) return;
        yield value;
        buffer = value.buffer;  // the read transferred it; it comes back with the bytes
        sincePause += value.length;
        if (sincePause >= YIELD_BYTES) {
          sincePause = 0;
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
      }
    } finally {
      reader.releaseLock();
    }
  }

  // The chunks of a payload, one at a time, whatever form it comes in; never the whole of it.
  async function* chunksOf(payload) {
    if (payload instanceof Uint8Array || payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      yield asBinary(payload, 'payload');
    } else if (typeof Blob !== 'undefined' && payload instanceof Blob) {
      yield* blobChunks(payload);
    } else if (typeof payload?.getReader === 'function') {
      const reader = payload.getReader();
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          yield asBinary(value, 'chunk');
        }
      } finally {
        reader.releaseLock();
      }
    } else if (
      typeof payload !== 'string' &&
      (typeof payload?.[Symbol.asyncIterator] === 'function' || typeof payload?.[Symbol.iterator] === 'function')
    ) {
      for await (const chunk of payload) yield asBinary(chunk, 'chunk');
    } else {
      throw new TypeError(
        'payload: expected a Uint8Array, an ArrayBuffer, a Blob, a ReadableStream or an (async) iterable of chunks',
      );
    }
  }

  /**
   * Verifies a payload, streamed in constant memory: a Uint8Array, an ArrayBuffer, a Blob or
   * File, a ReadableStream, an async iterable of chunks or a Node.js readable stream. `keys` and
   * `signature` may be decoded objects or plain texts. Resolves to the Verified (free it when
   * done); rejects with a QuillgateError for every failure. `onProgress(bytes)`, if given, is
   * called after each chunk with the number of bytes absorbed so far.
   */
  async function verify(keys, signature, payload, policy, { onProgress } = {}) {
    const decodedKeys = asKeys(keys);
    let verifier;
    try {
      verifier = decodedKeys.verifyStream(signature);
    } finally {
      if (decodedKeys !== keys) decodedKeys.free();
    }
    try {
      let absorbed = 0;
      for await (const chunk of chunksOf(payload)) {
        verifier.update(chunk);
        absorbed += chunk.length;
        onProgress?.(absorbed);
      }
      return verifier.finalize(policy);
    } finally {
      verifier.free();
    }
  }

  /** The module's version, such as "0.1.0". */
  const version = () => cString(call(x.quillgate_version));
  /** The module's memory in bytes: it grows as needed and never shrinks. */
  const memoryBytes = () => memory.buffer.byteLength;

  return {
    PublicKey,
    Signature,
    TrustedKeySet,
    StreamVerifier,
    Policy,
    Verified,
    TrustedComment,
    verify,
    version,
    memoryBytes,
    exports: x,
    withBytes,
  };
}
