// The shared tables in Node.js: the agreement, policy and Ed25519 vector tables give the verdicts
// and kinds the C++ tests give.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

import { PAYLOAD, packageDir, readVector, testModuleUrl } from './paths.mjs';
import { signPolicyCases } from './signer.mjs';
import { agreementRows, ed25519Rows, policyRows } from './tables.js';

const { load } = await import(pathToFileURL(path.join(packageDir, 'binding.js')));
const api = await load(testModuleUrl);

function assertRows(rows, count) {
  assert.equal(rows.length, count);
  const wrong = rows.filter((row) => row.got !== row.expected);
  assert.deepEqual(wrong, []);
}

test('agreement table', async () => {
  const table = readVector('agreement_cases.json');
  assertRows(await agreementRows(api, table), table.cases.length);
});

test('Ed25519 vectors: RFC 8032, speccheck, Wycheproof', () => {
  const tables = {
    rfc8032: readVector('rfc8032_ed25519.json'),
    speccheck: readVector('speccheck_cases.json'),
    wycheproof: readVector('wycheproof_ed25519_test.json'),
  };
  assertRows(ed25519Rows(api, tables), tables.rfc8032.tests.length + 12 + 151);
});

test('policy table', async () => {
  const table = readVector('policy_cases.json');
  assertRows(await policyRows(api, table, signPolicyCases(table, PAYLOAD), PAYLOAD), table.cases.length);
});
