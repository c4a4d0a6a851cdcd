// The package and the web page in Debian's Chromium, driven with playwright-core: the shared
// tables give the C++ verdicts there too, and the page verifies, refuses and shows progress.
// Screenshots are kept in build/wasm/js/artifacts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, openSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { PAYLOAD, build, examples, readVector, root, vectors } from './paths.mjs';
import { serve } from './server.mjs';
import { Signer, signPolicyCases } from './signer.mjs';

const { chromium } = await import('playwright-core');

const CHROMIUM = process.env.QUILLGATE_CHROMIUM ?? '/usr/bin/chromium';
const artifacts = path.join(build, 'artifacts');
let browser;
let origin;
let server;
const work = mkdtempSync(path.join(tmpdir(), 'quillgate-web-'));

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  ({ server, origin } = await serve([
    ['/tests/', path.join(root, 'tests/js')],
    ['/vectors/', vectors],
    ['/build/', build],
    ['/', path.join(build, 'web')],
  ]));
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    // Chromium's sandbox cannot start as root; anyone else keeps it.
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--enable-precise-memory-info'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

async function openPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(`${origin}/`);
  await page.waitForSelector('html[data-ready="true"]');
  return { context, page, problems };
}

test('the agreement, policy and Ed25519 tables in Chromium', async () => {
  const { context, page } = await openPage();
  const policyTable = readVector('policy_cases.json');
  const signed = signPolicyCases(policyTable, PAYLOAD);
  const rows = await page.evaluate(
    async ({ signed, payload }) => {
      const { load } = await import('/quillgate/binding.js');
      const tables = await import('/tests/tables.js');
      const api = await load(new URL('/build/quillgate-test.wasm', location.href));
      const get = async (name) => (await fetch(`/vectors/${name}`)).json();
      return {
        agreement: await tables.agreementRows(api, await get('agreement_cases.json')),
        ed25519: tables.ed25519Rows(api, {
          rfc8032: await get('rfc8032_ed25519.json'),
          speccheck: await get('speccheck_cases.json'),
          wycheproof: await get('wycheproof_ed25519_test.json'),
        }),
        policy: await tables.policyRows(api, await get('policy_cases.json'), signed, Uint8Array.from(payload)),
        userAgent: navigator.userAgent,
      };
    },
    { signed, payload: [...PAYLOAD] },
  );
  assert.match(rows.userAgent, /Chrome/);
  assert.equal(rows.agreement.length, readVector('agreement_cases.json').cases.length);
  assert.equal(rows.ed25519.length, readVector('rfc8032_ed25519.json').tests.length + 12 + 151);
  assert.equal(rows.policy.length, policyTable.cases.length);
  for (const table of ['agreement', 'ed25519', 'policy']) {
    assert.deepEqual(rows[table].filter((row) => row.got !== row.expected), [], table);
  }
  await context.close();
});

async function checkFiles(page, { payload, signature, key }) {
  await page.setInputFiles('#payload', payload);
  await page.setInputFiles('#signature', signature);
  await page.setInputFiles('#key-file', key);
  await page.click('#check');
  await page.waitForSelector('#verdict:not([hidden])', { timeout: 120000 });
  return {
    verdict: await page.getAttribute('#verdict', 'data-verdict'),
    title: await page.textContent('#verdict-title'),
    comment: (await page.isVisible('#comment-box')) ? await page.textContent('#comment') : null,
  };
}

test('the page verifies a valid file, refuses a tampered one and a wrong key', async () => {
  const { context, page, problems } = await openPage();
  const tampered = path.join(work, 'update.bin');
  copyFileSync(path.join(examples, 'update.bin'), tampered);
  appendFileSync(tampered, 'x');
  const other = new Signer(9, Buffer.from('otherkey'));
  writeFileSync(path.join(work, 'other.pub'), other.keyText);
  // The same key bytes under the example's key id: the signature is then checked, and fails.
  const exampleKey = readFileSync(path.join(examples, 'update.pub.txt'), 'utf8');
  const exampleId = Buffer.from(exampleKey.split('\n')[1], 'base64').subarray(2, 10);
  const impostor = new Signer(9, exampleId);
  writeFileSync(path.join(work, 'impostor.pub'), impostor.keyText);

  const files = {
    payload: path.join(examples, 'update.bin'),
    signature: path.join(examples, 'update.bin.sig.txt'),
    key: path.join(examples, 'update.pub.txt'),
  };
  const good = await checkFiles(page, files);
  assert.equal(good.verdict, 'good');
  assert.match(good.title, /^Verified/);
  assert.equal(good.comment, 'timestamp:1765843200\tfile:update.bin');
  await page.screenshot({ path: path.join(artifacts, 'verified.png'), fullPage: true });

  const bad = await checkFiles(page, { ...files, payload: tampered });
  assert.equal(bad.verdict, 'bad');
  assert.match(bad.title, /^Not verified: do not use this file/);
  assert.equal(bad.comment, null);
  await page.screenshot({ path: path.join(artifacts, 'refused-tampered.png'), fullPage: true });

  const wrongKey = await checkFiles(page, { ...files, key: path.join(work, 'other.pub') });
  assert.equal(wrongKey.verdict, 'bad');
  assert.match(wrongKey.title, /different key/);
  const impostorKey = await checkFiles(page, { ...files, key: path.join(work, 'impostor.pub') });
  assert.equal(impostorKey.verdict, 'bad');
  assert.match(impostorKey.title, /^Not verified: do not use this file/);
  assert.equal(impostorKey.comment, null);
  await page.screenshot({ path: path.join(artifacts, 'refused-wrong-key.png'), fullPage: true });

  // Offline once loaded: without a network the page still opens and verifies.
  await page.evaluate(() => navigator.serviceWorker.ready);
  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal((await checkFiles(page, files)).verdict, 'good');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a 256 MiB file: the progress bar moves and memory stays flat', async () => {
  const size = 256 << 20;
  const big = path.join(work, 'big.bin');
  const digest = createHash('blake2b512');
  const fd = openSync(big, 'w');
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < size / block.length; i++) {
    block.fill(i & 0xff);
    writeSync(fd, block);
    digest.update(block);
  }
  closeSync(fd);
  const signer = new Signer();
  writeFileSync(path.join(work, 'big.pub'), signer.keyText);
  writeFileSync(path.join(work, 'big.bin.sig'), signer.signDigest(digest.digest(), 'file:big.bin'));

  const { context, page } = await openPage();
  await page.setInputFiles('#payload', big);
  await page.setInputFiles('#signature', path.join(work, 'big.bin.sig'));
  await page.setInputFiles('#key-file', path.join(work, 'big.pub'));
  // A sampler in the page: the progress bar, the JavaScript heap and the module's memory, every
  // few milliseconds while the file is hashed.
  const start = await page.evaluate(async () => {
    const { memoryBytes } = await import('./quillgate/quillgate.js');
    const read = () => ({
      progress: Number(document.getElementById('progress').value),
      heap: performance.memory.usedJSHeapSize,
      module: memoryBytes(),
    });
    window.samples = [];
    window.sampler = setInterval(() => window.samples.push(read()), 5);
    return read();
  });
  await page.click('#check');
  await page.waitForSelector('#verdict:not([hidden])', { timeout: 120000 });
  const samples = await page.evaluate(() => {
    clearInterval(window.sampler);
    return window.samples;
  });
  assert.equal(await page.getAttribute('#verdict', 'data-verdict'), 'good');
  const seen = new Set(samples.map((s) => s.progress).filter((p) => p > 0 && p < size));
  assert.ok(seen.size >= 3, `the progress bar showed ${seen.size} values between 0 and the end`);
  // Flat: the module's memory does not grow with the file, nor does the JavaScript heap hold it.
  const most = Math.max(...samples.map((s) => s.module));
  assert.ok(most - start.module <= 2 << 20, `module memory grew by ${most - start.module} bytes`);
  const heap = Math.max(...samples.map((s) => s.heap));
  assert.ok(heap - start.heap < 8 << 20, `the JavaScript heap grew by ${heap - start.heap} bytes`);
  await page.screenshot({ path: path.join(artifacts, 'verified-256mib.png'), fullPage: true });
  await context.close();
});
