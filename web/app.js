// The page's logic: reads the three files in the browser and verifies with the quillgate
// package, which computes the verdict in its own WebAssembly module. Nothing leaves the page.
import { verify, QuillgateError } from './quillgate/quillgate.js';

const $ = (id) => document.getElementById(id);

// Verdicts in the words of someone who downloaded a file.
const REFUSALS = {
  InvalidSignature: [
    'Not verified: do not use this file',
    'The file does not match its signature: it was changed or damaged after it was signed, or it was signed with another key than the one you gave.',
  ],
  UnexpectedKeyId: [
    'Not verified: signed with a different key',
    'This signature was made with another key than the one you gave. Check that you have the right public key for this file.',
  ],
  InvalidEncoding: [
    'The signature or the key could not be read',
    'One of them is not a signature file or a public key file, or it is damaged.',
  ],
  UnsupportedAlgorithm: [
    'The signature or the key could not be read',
    'It was made with a signature method that this page does not know.',
  ],
  UnsupportedLegacyMode: [
    'This signature is of an old kind that is no longer accepted',
    'Ask the publisher for a signature in the current format.',
  ],
};

function show(kind, title, detail, comment) {
  const box = $('verdict');
  box.hidden = false;
  box.className = kind;
  box.dataset.verdict = kind;
  $('verdict-title').textContent = title;
  $('verdict-detail').textContent = detail;
  $('comment-box').hidden = comment === undefined;
  $('comment').textContent = comment ?? '';
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1 << 20) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1 << 20)).toFixed(bytes < 10 << 20 ? 1 : 0)} MiB`;
}

async function keyText() {
  const file = $('key-file').files[0];
  if (file) return file.text();
  return $('key-text').value;
}

async function check(event) {
  event.preventDefault();
  const payload = $('payload').files[0];
  const signatureFile = $('signature').files[0];
  $('verdict').hidden = true;
  if (!payload || !signatureFile) return;
  const key = await keyText();
  if (key.trim() === '') {
    show('bad', 'A public key is needed', 'Pick the public key file you trust, or paste its text.');
    return;
  }
  const signature = await signatureFile.text();
  $('check').disabled = true;
  $('progress-box').hidden = false;
  const bar = $('progress');
  bar.max = Math.max(payload.size, 1);
  bar.value = 0;
  const onProgress = (bytes) => {
    bar.value = bytes;
    $('progress-text').textContent = `${formatSize(bytes)} of ${formatSize(payload.size)} checked`;
  };
  try {
    // The Blob is streamed: a large file is never read whole into memory.
    const verified = await verify(key, signature, payload, undefined, { onProgress });
    try {
      show(
        'good',
        'Verified: this file was signed with your key',
        `${payload.name} is exactly the file that the holder of the key signed.`,
        verified.trustedComment.text,
      );
    } finally {
      verified.free();
    }
  } catch (error) {
    if (!(error instanceof QuillgateError)) throw error;
    const [title, detail] = REFUSALS[error.kind] ?? ['Not verified', error.message];
    show('bad', title, detail);
  } finally {
    $('check').disabled = false;
  }
}

// Dropping a file anywhere on the payload box picks it.
const drop = $('payload-drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) {
    $('payload').files = event.dataTransfer.files;
    $('payload').dispatchEvent(new Event('change'));
  }
});
$('payload').addEventListener('change', () => {
  $('payload-name').textContent = $('payload').files[0]?.name ?? '';
});
$('form').addEventListener('submit', check);

// Offline once loaded: the service worker keeps the page's files.
if ('serviceWorker' in navigator) navigator.serviceWorker.register('./sw.js').catch(() => {});
document.documentElement.dataset.ready = 'true';
