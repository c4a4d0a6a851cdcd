// The npm tarball, installed offline into an empty project as the package's README says, runs
// the README's example on the shipped example files, and refuses a tampered copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { build, examples, root } from './paths.mjs';

const readme = readFileSync(path.join(root, 'js/README.md'), 'utf8');
const block = (language) => [...readme.matchAll(new RegExp('```' + language + '\\n([\\s\\S]*?)```', 'g'))].map((m) => m[1]);

test('the tarball installs offline and verifies the shipped example', () => {
  const tarball = readdirSync(build).find((name) => /^quillgate-.*\.tgz$/.test(name));
  assert.ok(tarball, `no tarball in ${build}`);
  const manifest = JSON.parse(execFileSync('tar', ['-xzOf', path.join(build, tarball), 'package/package.json']));
  assert.equal(manifest.scripts, undefined);
  assert.equal(manifest.dependencies, undefined);

  const project = mkdtempSync(path.join(tmpdir(), 'quillgate-npm-'));
  try {
    copyFileSync(path.join(build, tarball), path.join(project, tarball));
    writeFileSync(path.join(project, 'package.json'), '{"private": true}\n');
    const [install] = block('sh');
    assert.equal(install.trim(), `npm install --offline ./${tarball}`);
    execFileSync('sh', ['-c', install], { cwd: project, stdio: 'pipe' });
    for (const name of ['update.bin', 'update.bin.sig.txt', 'update.pub.txt']) {
      copyFileSync(path.join(examples, name), path.join(project, name));
    }
    const [example] = block('js');
    writeFileSync(path.join(project, 'verify.mjs'), example);
    const run = () => spawnSync(process.execPath, ['verify.mjs'], { cwd: project, encoding: 'utf8' });

    const good = run();
    assert.equal(good.status, 0, good.stderr);
    assert.equal(good.stdout, 'verified: timestamp:1765843200\tfile:update.bin\n');

    appendFileSync(path.join(project, 'update.bin'), 'x');
    const bad = run();
    assert.equal(bad.status, 1, bad.stderr);
    assert.match(bad.stdout, /^refused: InvalidSignature /);
  } finally {
    rmSync(project, { recursive: true, force: true });
  }
});
