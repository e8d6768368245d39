// Test hooks for the file controls, served only when the service runs with
// --e2e. Once the application's file API is there, the main frame announces a
// hook id ({kind: "files-ready", hook}); a test orders it to act by posting a
// report {kind: "files-order", to: hook, id, op, ...}, and the outcome comes
// back as {kind: "files-done", id, ...}. Files are built in the page from a
// size and a seed; tests/e2e/files_support.py builds the same bytes, so a test
// can send files without the native file chooser and check them byte for byte.
(function () {
  'use strict';
  if (window !== window.top) return;
  const hook = crypto.randomUUID();
  const seen = new Set();
  const sends = new Map();  // order id -> AbortController of a running send
  let kept = null;          // a file built by a "build" order, for the next send

  const report = function (kind, fields) {
    return fetch('/e2e/report', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(Object.assign({}, fields, {kind: kind, hook: hook})),
      keepalive: true,
    }).catch(function (error) { console.warn('TALVO e2e: informe no enviado', kind, error); });
  };

  // The file's bytes: 4096-byte segments, each a fixed xorshift32 block (from
  // the seed) whose little-endian words are XORed with a per-segment word, so
  // that every segment differs and a moved or repeated piece changes the
  // digest.
  const xorshiftBlock = function (seed) {
    const words = new Uint32Array(1024);
    let x = (seed >>> 0) || 0x9e3779b9;
    for (let j = 0; j < 1024; j++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      words[j] = x >>> 0;
    }
    return words;
  };
  const segmentWord = function (seed, segment) {
    let x = (Math.imul(segment, 0x9e3779b9) + seed) >>> 0;
    x ^= x >>> 16;
    x = Math.imul(x, 0x7feb352d);
    x ^= x >>> 15;
    x = Math.imul(x, 0x846ca68b);
    x ^= x >>> 16;
    return x >>> 0;
  };
  const patternBytes = function (size, seed) {
    const block = xorshiftBlock(seed);
    const bytes = new Uint8Array(Math.ceil(size / 4) * 4);
    const view = new DataView(bytes.buffer);
    for (let segment = 0; segment * 4096 < size; segment++) {
      const mask = segmentWord(seed, segment);
      const start = segment * 4096;
      const end = Math.min(start + 4096, bytes.length);
      for (let at = start, j = 0; at < end; at += 4, j++) view.setUint32(at, block[j] ^ mask, true);
    }
    return bytes.subarray(0, size);
  };

  // The same bytes as a Blob built a MiB at a time in one reused buffer, so
  // that building a large file leaves no garbage of its size in the page.
  const PART_BYTES = 1 << 20;  // whole 4096-byte segments
  const patternBlob = function (size, seed) {
    const block = xorshiftBlock(seed);
    const buffer = new Uint8Array(PART_BYTES);
    const view = new DataView(buffer.buffer);
    const parts = [];
    for (let partStart = 0; partStart < size; partStart += PART_BYTES) {
      const length = Math.min(PART_BYTES, size - partStart);
      for (let local = 0; local < length; local += 4096) {
        const mask = segmentWord(seed, (partStart + local) / 4096);
        const end = Math.min(local + 4096, PART_BYTES);
        for (let at = local, j = 0; at < end; at += 4, j++) view.setUint32(at, block[j] ^ mask, true);
      }
      parts.push(new Blob([buffer.subarray(0, length)]));
    }
    return new Blob(parts);
  };

  const held = new Map();  // order id -> lets its held send go on

  // The start-up scripts' warnings (they say so when the page hashes a file
  // itself because its Worker cannot), handed out with each send's outcome.
  const warnings = [];
  const warn = console.warn;
  console.warn = function () {
    warnings.push(Array.from(arguments, String).join(' '));
    return Reflect.apply(warn, console, arguments);
  };

  // A Blob whose piece starting at `at` is handed out only on a "release"
  // order: the send stays open there, its earlier pieces delivered, until the
  // test acts.
  const heldBlob = function (blob, at, onHeld, orderId) {
    const Held = class extends Blob {
      slice(start, end) {
        if (start !== at) return super.slice(start, end);
        const piece = super.slice(start, end);
        onHeld();
        return {arrayBuffer: function () {
          return new Promise(function (resolve) {
            held.set(orderId, function () { resolve(piece.arrayBuffer()); });
          });
        }};
      }
    };
    return new Held([blob]);
  };

  const whenResultShows = function (result) {
    return new Promise(function (resolve) {
      const check = function () {
        const state = result.dataset.estado;
        if (state !== 'guardado' && state !== 'error') return false;
        resolve({ok: state === 'guardado', text: result.textContent});
        return true;
      };
      const observer = new MutationObserver(function () { if (check()) observer.disconnect(); });
      observer.observe(result, {attributes: true, childList: true, characterData: true, subtree: true});
    });
  };

  // Through the page's own "Enviar archivo" control, as if the user had
  // picked the file; the outcome is what the page then shows.
  const sendThroughControl = function (file) {
    const input = document.getElementById('archivo-entrada');
    const result = document.getElementById('archivo-resultado');
    delete result.dataset.estado;
    const shown = whenResultShows(result);
    const picked = new DataTransfer();
    picked.items.add(file);
    input.files = picked.files;
    input.dispatchEvent(new Event('change', {bubbles: true}));
    return shown;
  };

  const sendThroughApi = function (order, blob) {
    const control = new AbortController();
    sends.set(order.id, control);
    let file = blob;
    if (order.holdAt !== undefined) {
      file = heldBlob(blob, order.holdAt, function () { report('files-held', {id: order.id, at: order.holdAt}); },
        order.id);
    }
    // abortAt: aborts at the first progress report that reaches it, while
    // later pieces are still unanswered.
    const onProgress = function (sent) {
      if (order.abortAt !== undefined && sent >= order.abortAt) control.abort();
    };
    const options = {name: order.name, signal: control.signal, onProgress: onProgress};
    return window.TalvoFiles.send(file, options).then(function (saved) {
      return {ok: true, saved: saved};
    }, function (error) {
      return {ok: false, error: error.message, errorName: error.name};
    }).finally(function () { sends.delete(order.id); });
  };

  const ops = {
    build: function (order) {
      kept = patternBlob(order.size, order.seed);
      return {size: kept.size};
    },
    send: function (order) {
      let blob;
      if (order.kept) {
        blob = kept;
        kept = null;
      } else {
        blob = patternBlob(order.size, order.seed);
      }
      const started = performance.now();
      const sent = order.via === 'control' ? sendThroughControl(new File([blob], order.name))
        : sendThroughApi(order, blob);
      return sent.then(function (outcome) {
        return Object.assign(outcome, {ms: performance.now() - started, warnings: warnings.splice(0)});
      });
    },
    // Aborts a running send; says whether there was one.
    abort: function (order) {
      const control = sends.get(order.order);
      if (control) control.abort();
      return {running: Boolean(control)};
    },
    // Lets a send held at its holdAt go on; says whether one was held.
    release: function (order) {
      const go = held.get(order.order);
      held.delete(order.order);
      if (go) go();
      return {held: Boolean(go)};
    },
    locate: function (order) {
      const element = document.getElementById(order.element);
      element.scrollIntoView({block: 'center'});
      const r = element.getBoundingClientRect();
      return {viewport: {width: window.innerWidth, height: window.innerHeight},
        rect: {x: r.left, y: r.top, width: r.width, height: r.height}};
    },
    // The bare message path: `count` "fileChunk" messages, each the base64 of
    // `bytes` bytes, for a transfer that is not active, each sent after the
    // reply to the one before.
    rawPath: async function (order) {
      const bytes = patternBytes(order.bytes, order.seed);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 8192) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
      }
      const data = btoa(binary);
      const started = performance.now();
      for (let i = 0; i < order.count; i++) {
        const reply = await window.TalvoNative.request('fileChunk', {id: 'sin-transferencia', data: data});
        if (reply.ok !== false) throw new Error('respuesta inesperada: ' + JSON.stringify(reply));
      }
      return {ms: performance.now() - started, length: data.length};
    },
  };

  const run = function (order) {
    Promise.resolve()
      .then(function () { return ops[order.op](order); })
      .then(function (outcome) {
        report('files-done', Object.assign({id: order.id, op: order.op}, outcome));
      }, function (error) {
        report('files-done', {id: order.id, op: order.op, failed: String(error)});
      });
  };

  const poll = function () {
    fetch('/e2e/reports', {cache: 'no-store'})
      .then(function (response) { return response.ok ? response.json() : []; })
      .then(function (reports) {
        reports.forEach(function (item) {
          if (item.kind !== 'files-order' || item.to !== hook || seen.has(item.id)) return;
          seen.add(item.id);
          run(item);
        });
      })
      .catch(function (error) { console.warn('TALVO e2e: órdenes no leídas', error); })
      .finally(function () { setTimeout(poll, 200); });
  };

  let started = false;
  const start = function () {
    if (started || !window.TalvoFiles) return;
    started = true;
    report('files-ready', {});
    poll();
  };
  window.addEventListener('talvo:native-ui', start);
  start();
})();
