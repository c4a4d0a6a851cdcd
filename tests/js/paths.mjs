// Where the tests find the source tree and the wasm build (QUILLGATE_WASM_BUILD, by default
// build/wasm/js of the source tree).
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const build = path.resolve(process.env.QUILLGATE_WASM_BUILD ?? path.join(root, 'build/wasm/js'));
export const packageDir = path.join(build, 'package');
export const testModuleUrl = pathToFileURL(path.join(build, 'quillgate-test.wasm'));
export const vectors = path.join(root, 'tests/vectors');
export const examples = path.join(root, 'examples');
export const readVector = (name) => JSON.parse(readFileSync(path.join(vectors, name), 'utf8'));
export const PAYLOAD = new TextEncoder().encode('update payload 2.4.1\n');
