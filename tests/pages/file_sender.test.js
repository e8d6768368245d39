// TalvoFiles.send (resources/native-ui-bootstrap.js) in a small fake page in
// a node vm context: the bridge answers like the application and checks the
// digest, and a fake Worker runs the hashing Worker's text in a context of
// its own. The build's copy of the script (the WebAssembly module embedded)
// is in TALVO_SHARE_DIR, by default build/test/share/talvo-control; without
// a build the cases that need the module are skipped.
// Run: node --test tests/pages/
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {resolveObjectURL} = require('node:buffer');
const nodeCrypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const repo = path.join(__dirname, '../..');
const shareDir = process.env.TALVO_SHARE_DIR || path.join(repo, 'build/test/share/talvo-control');
const sourceScript = fs.readFileSync(path.join(repo, 'resources/native-ui-bootstrap.js'), 'utf8');
const builtPath = path.join(shareDir, 'native-ui-bootstrap.js');
const builtScript = fs.existsSync(builtPath) ? fs.readFileSync(builtPath, 'utf8') : null;
const noBuild = builtScript === null ? 'no build at ' + shareDir + ' (set TALVO_SHARE_DIR)' : false;

const constants = require('../../resources/protocol/file-transfer.json').constants;
const constant = (name) => constants.find((c) => c.name === name).value;
const PIECE_BYTES = constant('kPieceBytes');
const PIECES_IN_FLIGHT = constant('kPiecesInFlight');

test('the build embeds the module in place of the placeholder', {skip: noBuild}, () => {
  assert.equal(builtScript.includes('@TALVO_SHA256_WASM_BASE64@'), false);
  assert.match(builtScript, /const SHA256_WASM = '[A-Za-z0-9+/]+={0,2}';/);
});

// A Worker that runs the text of its Blob URL in a context of its own.
// options.worker: 'refused' (the constructor throws, as under a
// Content-Security-Policy that forbids it), 'no WebAssembly' (the module
// cannot compile there) or 'dies' (an error event instead of its first
// answer after the start).
function fakeWorkerClass(options, log) {
  return class FakeWorker extends EventTarget {
    constructor(url) {
      super();
      if (options.worker === 'refused') throw new Error('SecurityError: refused by worker-src');
      log.workers += 1;
      this.dead = false;
      const scope = {
        atob,
        console,
        WebAssembly: options.worker === 'no WebAssembly' ? {Module: function () { throw new Error('refused'); }}
          : WebAssembly,
        postMessage: (data) => {
          const copy = structuredClone(data);
          if (copy.ready === true) log.ready += 1;
          if (typeof copy.hex === 'string') log.digests += 1;
          setImmediate(() => { if (!this.dead) this.dispatchEvent(new MessageEvent('message', {data: copy})); });
        },
      };
      scope.self = scope;
      this.scope = scope;
      resolveObjectURL(url).text().then((text) => vm.runInContext(text, vm.createContext(scope)));
    }

    postMessage(data, transfer) {
      const copy = structuredClone(data, {transfer});
      setImmediate(() => {
        if (this.dead) return;
        if (copy.op === 'update') log.batches += 1;
        if (options.worker === 'dies' && copy.op !== 'begin') {
          this.dead = true;
          this.dispatchEvent(Object.assign(new Event('error'), {message: 'gone'}));
          return;
        }
        this.scope.onmessage({data: copy});
      });
    }

    terminate() { this.dead = true; }
  };
}

// A page with the script and a bridge that answers like the application:
// pieces appended in order, the digest checked at the end.
function fakePage(script, options) {
  const log = {workers: 0, ready: 0, batches: 0, digests: 0, encoded: 0, maxInFlight: 0, warnings: []};
  const received = [];
  let inFlight = 0;
  const window = {
    console: {warn: (...args) => log.warnings.push(args.join(' ')), error: console.error},
    setTimeout, clearTimeout, Blob, URL, TextDecoder, DOMException, MessageEvent, EventTarget,
    crypto: nodeCrypto.webcrypto,
    CustomEvent: class { constructor(type, init) { this.type = type; this.detail = init && init.detail; } },
    dispatchEvent: () => true,
    document: {readyState: 'complete'},
  };
  if (options.worker !== 'none') window.Worker = fakeWorkerClass(options, log);
  const answer = (message) => {
    if (message.type === 'fileChunk') {
      inFlight -= 1;
      received.push(Buffer.from(message.data, 'base64'));
      return {ok: true};
    }
    if (message.type === 'fileFinish') {
      log.sha256 = message.sha256;
      const content = Buffer.concat(received);
      const sha256 = nodeCrypto.createHash('sha256').update(content).digest('hex');
      if (message.sha256 !== sha256) return {ok: false, error: 'digest ' + message.sha256};
      return {ok: true, name: 'f', path: '/f', bytes: content.length, sha256};
    }
    return {ok: true};
  };
  window.webkit = {messageHandlers: {talvoMac: {postMessage: (message) => {
    if (message.type === 'fileChunk') {
      inFlight += 1;
      log.maxInFlight = Math.max(log.maxInFlight, inFlight);
    }
    setImmediate(() => window.talvoFileResult(Object.assign(answer(message), {requestId: message.requestId})));
  }}}};
  window.window = window;
  const context = vm.createContext(window);
  if (options.noWebAssembly) vm.runInContext('delete globalThis.WebAssembly', context);
  if (options.toBase64) {
    window.encodeWithBuffer = (bytes) => {
      log.encoded += 1;
      return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('base64');
    };
    vm.runInContext('Uint8Array.prototype.toBase64 = function () { return encodeWithBuffer(this); }', context);
  }
  vm.runInContext(script, context);
  return {window, log, received: () => Buffer.concat(received)};
}

const vectors = [
  ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
  ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  ['abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
    '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1'],
  // A million "a": pieces, hash batches and read blocks all end inside it.
  ['a'.repeat(1000000), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0'],
];

// Contents of sizes about the pieces', blocks' and SHA-256 blocks' edges.
const edgeSizes = [55, 56, 64, PIECE_BYTES - 1, PIECE_BYTES + 1, 8 * PIECE_BYTES + 5, 32 * PIECE_BYTES + 1];
const contentOf = (size) => nodeCrypto.createHash('sha256').update(String(size)).digest().toString('hex')
  .repeat(Math.ceil(size / 64)).slice(0, size);

// What each way of hashing must do: whether the Worker hashed the digest
// that the page sent, and whether the page warned that it hashes itself.
const WAYS = [
  {label: 'the Worker with the module', script: 'built', options: {}, worker: true, warned: false},
  {label: 'the engine\'s toBase64', script: 'built', options: {toBase64: true}, worker: true, warned: false},
  {label: 'no Worker', script: 'built', options: {worker: 'none'}, worker: false, warned: false},
  {label: 'no WebAssembly on the page', script: 'built', options: {noWebAssembly: true}, worker: false, warned: false},
  {label: 'a Worker refused', script: 'built', options: {worker: 'refused'}, worker: false, warned: true},
  {label: 'a module that does not compile', script: 'built', options: {worker: 'no WebAssembly'}, worker: false,
    warned: true},
  {label: 'a Worker gone mid-send', script: 'built', options: {worker: 'dies'}, worker: false, warned: true},
  {label: 'the script as written (no module)', script: 'source', options: {}, worker: false, warned: false},
];

for (const way of WAYS) {
  const skip = way.script === 'built' ? noBuild : false;
  test('known digests and whole contents: ' + way.label, {skip}, async () => {
    const contents = vectors.map(([text, digest]) => [Buffer.from(text), digest])
      .concat(edgeSizes.map((size) => [Buffer.from(contentOf(size)), null]));
    for (const [content, digest] of contents) {
      const page = fakePage(way.script === 'built' ? builtScript : sourceScript, way.options);
      const saved = await page.window.TalvoFiles.send(new Blob([content]), {name: 'f'});
      const where = way.label + ', ' + content.length + ' bytes';
      assert.equal(saved.bytes, content.length, where);
      assert.ok(page.received().equals(content), where);
      const expected = digest || nodeCrypto.createHash('sha256').update(content).digest('hex');
      assert.equal(page.log.sha256, expected, where);
      assert.equal(page.log.digests, way.worker ? 1 : 0, where + ': digests from the Worker');
      assert.equal(page.log.warnings.length > 0, way.warned, where + ': ' + page.log.warnings);
      assert.ok(page.log.maxInFlight <= PIECES_IN_FLIGHT, where);
      if (way.options.toBase64) assert.equal(page.log.encoded, Math.ceil(content.length / PIECE_BYTES), where);
    }
  });
}

test('a large send keeps the whole window of pieces in flight', {skip: noBuild}, async () => {
  const content = Buffer.from(contentOf(64 * PIECE_BYTES));
  const page = fakePage(builtScript, {});
  await page.window.TalvoFiles.send(new Blob([content]), {name: 'f'});
  assert.equal(page.log.maxInFlight, PIECES_IN_FLIGHT);
});
