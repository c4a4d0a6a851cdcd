// The shared vector tables run through the JavaScript package, in Node.js and in Chromium alike.
// Each function takes the package's interface (as `load` gives it) and a table as parsed from
// tests/vectors, and returns one row per case: { name, expected, got }.

const fromHex = (hex) => Uint8Array.from(hex.match(/../g) ?? [], (byte) => parseInt(byte, 16));
const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

async function verdict(run) {
  try {
    const verified = await run();
    verified.free();
    return 'Valid';
  } catch (error) {
    if (typeof error?.kind !== 'string') throw error;
    return error.kind;
  }
}

// agreement_cases.json: the verdict of the tool and of every interface on the same inputs.
export async function agreementRows(api, table) {
  const rows = [];
  for (const c of table.cases) {
    const got = await verdict(() => api.verify(fromBase64(c.key), fromBase64(c.signature), fromHex(c.payload)));
    rows.push({ name: c.name, expected: c.verdict, got });
  }
  return rows;
}

// The answers of this verifier's rules to the 12 speccheck cases, in their order (the C++
// Ed25519 tests give each one's reason).
export const SPECCHECK_ACCEPTED = [true, true, true, true, false, false, false, false, false, false, false, true];

// A signature of another length than 64 bytes is refused before it reaches the module, as the
// C++ tests refuse it.
function ed25519Accepts(api, message, publicKey, signature) {
  if (signature.length !== 64) return false;
  const x = api.exports;
  const bytes = new Uint8Array(64 + 32 + message.length);
  bytes.set(signature, 0);
  bytes.set(publicKey, 64);
  bytes.set(message, 96);
  return api.withBytes(bytes, (p, n) => x.quillgate_test_ed25519_verify(p, p + 64, p + 96, n - 96) === 1);
}

// rfc8032_ed25519.json, speccheck_cases.json and wycheproof_ed25519_test.json, through the
// test module's bare Ed25519 verification.
export function ed25519Rows(api, { rfc8032, speccheck, wycheproof }) {
  const rows = [];
  for (const t of rfc8032.tests) {
    const got = ed25519Accepts(api, fromHex(t.message), fromHex(t.public_key), fromHex(t.signature));
    rows.push({ name: `RFC 8032 ${t.name}`, expected: true, got });
  }
  speccheck.forEach((c, i) => {
    const got = ed25519Accepts(api, fromHex(c.message), fromHex(c.pub_key), fromHex(c.signature));
    rows.push({ name: `speccheck ${i}`, expected: SPECCHECK_ACCEPTED[i], got });
  });
  for (const group of wycheproof.testGroups) {
    const key = fromHex(group.publicKey.pk);
    for (const t of group.tests) {
      const got = ed25519Accepts(api, fromHex(t.msg), key, fromHex(t.sig));
      rows.push({ name: `Wycheproof tcId ${t.tcId}`, expected: t.result === 'valid', got });
    }
  }
  return rows;
}

// policy_cases.json: `signed` holds, per case, the key text and the signature text of the
// payload with the case's comment (made by the Node.js side, which has a signer).
export async function policyRows(api, table, signed, payload) {
  const rows = [];
  for (const c of table.cases) {
    const { key, signature } = signed[c.name];
    const body = c.tampered ? Uint8Array.from([...payload, 0x78]) : payload;
    // {"integer": "<decimal>"} is that integer exactly, as a bigint; everything else as given.
    const value = (v) => (v !== null && typeof v === 'object' ? BigInt(v.integer) : v);
    const p = Object.fromEntries(Object.entries(c.policy).map(([k, v]) => [k, value(v)]));
    // An updater's recorded state is a lower bound like not_older_than: the later one holds.
    if (c.state !== undefined) {
      const state = BigInt(c.state);
      const given = p.not_older_than === undefined ? 0n : BigInt(p.not_older_than);
      p.not_older_than = given > state ? given : state;
    }
    const problems = [];
    let got;
    let policy;
    try {
      policy = new api.Policy({
        expectedFile: p.expected_file,
        notOlderThan: p.not_older_than,
        maxAge: p.max_age,
        now: p.now,
        maxClockSkew: p.max_clock_skew,
        ignoreExpiry: p.ignore_expiry,
      });
      (await api.verify(key, signature, body, policy)).free();
      got = 'Ok';
    } catch (error) {
      if (typeof error?.kind !== 'string') throw error;
      got = error.kind;
      for (const text of c.message ?? []) if (!error.message.includes(text)) problems.push(`message lacks ${text}`);
    }
    if (got === 'InvalidPolicy') {
      rows.push({ name: c.name, expected: c.expect, got: problems.length ? `${got}; ${problems.join('; ')}` : got });
      continue;
    }
    if (!c.tampered) {
      const verified = await api.verify(key, signature, payload);
      const comment = verified.trustedComment;
      if (comment.text !== c.comment) problems.push(`text ${JSON.stringify(comment.text)}`);
      if (c.fields !== undefined && JSON.stringify(comment.fields()) !== JSON.stringify(c.fields)) {
        problems.push(`fields ${JSON.stringify(comment.fields())}`);
      }
      for (const [name, value] of c.fields ?? []) {
        const first = c.fields.find(([n]) => n === name)[1];
        if (comment.find(name) !== first) problems.push(`find(${name}) gave ${comment.find(name)}, not ${value}`);
      }
      if (comment.find('no such field') !== undefined) problems.push('find of a missing field');
      for (const [what, read] of [
        ['timestamp', () => comment.timestamp()],
        ['expires', () => comment.expires()],
        ['file', () => comment.file()],
      ]) {
        if (!(what in c)) continue;
        let value;
        try {
          value = String(read());
        } catch (error) {
          value = error.kind;
        }
        if (value !== c[what]) problems.push(`${what}() gave ${value}`);
      }
      let checked = 'Ok';
      try {
        verified.check(policy);
      } catch (error) {
        checked = error.kind;
      }
      if (checked !== c.expect) problems.push(`check() gave ${checked}`);
      verified.free();
    }
    rows.push({ name: c.name, expected: c.expect, got: problems.length ? `${got}; ${problems.join('; ')}` : got });
  }
  return rows;
}
