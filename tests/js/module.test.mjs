// The module's interface to its host: the C interface exactly as libquillgate.symbols lists it
// (less the key-file loaders, which a build without a file system leaves out), its memory and
// the allocator; one import, the clock. The test module adds its one seam and nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { build, packageDir, root } from './paths.mjs';

const symbols = readFileSync(path.join(root, 'src/capi/libquillgate.symbols'), 'utf8')
  .split('\n')
  .filter((line) => line.startsWith('quillgate_'))
  .map((line) => line.replace(/@.*/, ''));
const WITHOUT_FILE_SYSTEM = [
  'quillgate_trusted_key_set_load_directory',
  'quillgate_trusted_key_set_load_file',
];
const RUNTIME = ['_initialize', 'free', 'malloc', 'memory'];
const exportsOf = (file) => WebAssembly.Module.exports(new WebAssembly.Module(readFileSync(file))).map((e) => e.name).sort();
const importsOf = (file) => WebAssembly.Module.imports(new WebAssembly.Module(readFileSync(file))).map((i) => `${i.module}.${i.name}`);

test('the module exports the C interface of libquillgate.symbols and imports only the clock', () => {
  assert.ok(symbols.length > 20);
  for (const name of WITHOUT_FILE_SYSTEM) assert.ok(symbols.includes(name), name);
  const expected = [...symbols.filter((name) => !WITHOUT_FILE_SYSTEM.includes(name)), ...RUNTIME].sort();
  const shipped = path.join(packageDir, 'quillgate.wasm');
  assert.deepEqual(exportsOf(shipped), expected);
  assert.deepEqual(importsOf(shipped), ['wasi_snapshot_preview1.clock_time_get']);

  const testModule = path.join(build, 'quillgate-test.wasm');
  assert.deepEqual(exportsOf(testModule), [...expected, 'quillgate_test_ed25519_verify'].sort());
  assert.deepEqual(importsOf(testModule), importsOf(shipped));
});
