// The page API over the native bridge, for the other start-up scripts and the
// hosted page:
//   window.TalvoNative.available() says whether the bridge is there;
//   window.TalvoNative.post(type, fields) sends a message and says whether it
//     could;
//   window.TalvoNative.request(type, fields, {timeoutMs}) sends one with a
//     fresh "requestId" and returns a promise of the reply, which the
//     application passes to the page function that answers its type:
//     window.talvoFileResult (file messages), window.talvoCredentialResult
//     (credential messages) or window.TalvoLabOwnerAccess.result
//     ("performanceLabAccount").
//
// Those functions are the page's: it may define them in any way, before or
// after these scripts. A request takes its reply on the way: before sending,
// it puts a stand-in in the function's place (unless one is there), which
// settles the waiting request and then calls the page's own function, and
// keeps doing so when the page assigns another. When the page has made the
// place unchangeable, the request fails at once. window.talvoInitializeNativeUI
// is left to the page entirely.
//
// The native UI starts when the application runs this text again after the
// load has finished, just before it calls window.talvoInitializeNativeUI; each
// start is announced as the window event "talvo:native-ui" ({first, calls}).
//
// This text runs twice per load (at document end and again after the load
// finishes), joined with the other start-up scripts into one script, so it
// installs itself once, avoids top-level names and keeps a failure inside
// this file.
(function (run) {
  try {
    run();
  } catch (error) {
    console.error('TALVO: native-ui-bootstrap.js (TalvoNative) failed:', error);
  }
})(function () {
  'use strict';
  const nextRun = Symbol.for('talvo.nativeBridge.run');
  if (window[nextRun]) {
    window[nextRun]();
    return;
  }

  const handler = function () {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers.talvoMac;
  };

  const post = function (type, fields) {
    const bridge = handler();
    if (!bridge) return false;
    bridge.postMessage(Object.assign({}, fields, {type: type}));
    return true;
  };

  // Waiting requests by id: {resolve, reject, timer, place}.
  const pending = new Map();
  let counter = 0;

  const finish = function (requestId, settleWith) {
    const waiting = pending.get(requestId);
    if (!waiting) return;
    pending.delete(requestId);
    clearTimeout(waiting.timer);
    settleWith(waiting);
  };

  // Settles the request that a reply names; replies for other ids (the
  // page's own requests) are left to the page's function.
  const settle = function (reply) {
    if (reply && typeof reply.requestId === 'string') {
      finish(reply.requestId, function (waiting) { waiting.resolve(reply); });
    }
  };

  // A stand-in takes the place of a page function (or of none): it settles
  // the request that the reply names, then calls the page function. There is
  // one per page function, so that the place reads the same every time, and a
  // page that puts a stand-in back (a wrapper that calls the function it
  // found, or `x = x || f`) gets its own function called, once.
  const standIns = new WeakMap();    // page function -> stand-in
  const pageFunctions = new WeakMap();  // stand-in -> page function or null
  const makeStandIn = function (pageFunction) {
    const standIn = function (reply) {
      settle(reply);
      return pageFunction === null ? undefined : Reflect.apply(pageFunction, this, arguments);
    };
    pageFunctions.set(standIn, pageFunction);
    return standIn;
  };
  const bareStandIn = makeStandIn(null);
  const standInFor = function (pageFunction) {
    if (pageFunction === null) return bareStandIn;
    let standIn = standIns.get(pageFunction);
    if (!standIn) {
      standIn = makeStandIn(pageFunction);
      standIns.set(pageFunction, standIn);
    }
    return standIn;
  };
  const pageFunctionOf = function (value) {
    if (pageFunctions.has(value)) return pageFunctions.get(value);
    return typeof value === 'function' ? value : null;
  };

  // An accessor for a configurable place: it reads as the stand-in for the
  // page function last assigned.
  const ownGetters = new WeakSet();
  const accessorFor = function (pageFunction) {
    let current = pageFunction;
    const get = function () { return standInFor(current); };
    ownGetters.add(get);
    return {
      configurable: true,
      enumerable: true,
      get: get,
      set: function (value) { current = pageFunctionOf(value); },
    };
  };

  // The places where the application passes replies, by message type: a
  // property of the object that target() finds when a request is sent.
  const replyPlace = function (owner, target, name) {
    return {label: owner + '.' + name, target: target, name: name};
  };
  const theWindow = function () { return window; };
  const fileReply = replyPlace('window', theWindow, 'talvoFileResult');
  const credentialReply = replyPlace('window', theWindow, 'talvoCredentialResult');
  const ownerReply = replyPlace('window.TalvoLabOwnerAccess', function () { return window.TalvoLabOwnerAccess; },
    'result');
  const replyPlaces = new Map([
    ['credentialLoad', credentialReply], ['credentialStore', credentialReply], ['credentialForget', credentialReply],
    ['fileBegin', fileReply], ['fileChunk', fileReply], ['fileFinish', fileReply], ['fileCancel', fileReply],
    ['filesReveal', fileReply], ['filesPrepare', fileReply],
    ['performanceLabAccount', ownerReply],
  ]);

  // Makes sure that a stand-in answers at the reply place, around whatever
  // function the page has there. A configurable place gets an accessor, which
  // keeps later assignments behind the stand-in. A place that the page made
  // non-configurable but left writable (a top-level function or var
  // declaration) gets the stand-in written; an assignment replaces it there,
  // so every request checks again. Returns false when the place can be neither
  // redefined nor written.
  const claim = function (place) {
    const target = place.target();
    if (target === null || (typeof target !== 'object' && typeof target !== 'function')) return false;
    const own = Reflect.getOwnPropertyDescriptor(target, place.name);
    if (own && ownGetters.has(own.get)) return true;
    const current = Reflect.get(target, place.name);
    if (pageFunctions.has(current)) return true;
    const pageFunction = typeof current === 'function' ? current : null;
    if (!own || own.configurable) return Reflect.defineProperty(target, place.name, accessorFor(pageFunction));
    const standIn = standInFor(pageFunction);
    return Reflect.set(target, place.name, standIn) && Reflect.get(target, place.name) === standIn;
  };

  const unanswerable = function (place) {
    return new Error('TALVO Control no puede responder: la página no deja cambiar ' + place.label + '.');
  };

  // Request ids use only letters, digits, "-", "_" and ".", and stay far below
  // 96 characters, so every message type accepts them.
  const request = function (type, fields, options) {
    const timeoutMs = options && options.timeoutMs > 0 ? options.timeoutMs : 20000;
    const requestId = type + '-' + Date.now().toString(36) + '-' + (++counter).toString(36);
    return new Promise(function (resolve, reject) {
      const place = replyPlaces.get(type);
      if (place && !claim(place)) {
        reject(unanswerable(place));
        return;
      }
      const timer = setTimeout(function () {
        pending.delete(requestId);
        reject(new Error('Sin respuesta de TALVO Control (' + type + ').'));
      }, timeoutMs);
      pending.set(requestId, {resolve: resolve, reject: reject, timer: timer, place: place});
      if (!post(type, Object.assign({}, fields, {requestId: requestId}))) {
        finish(requestId, function (waiting) { waiting.reject(new Error('TALVO Control no está disponible.')); });
      }
    });
  };

  let starts = 0;

  // Every run: the page may have redefined a reply function since the last
  // one (a later declaration or defineProperty does not pass through the
  // accessor), so the places that requests wait on are claimed again; a
  // request whose place can no longer be claimed fails now. The run after
  // the finished load (the document is complete then) starts the native UI.
  const onRun = function () {
    pending.forEach(function (waiting, requestId) {
      if (waiting.place && !claim(waiting.place)) {
        finish(requestId, function (lost) { lost.reject(unanswerable(lost.place)); });
      }
    });
    if (document.readyState !== 'complete') return;
    starts += 1;
    window.dispatchEvent(new CustomEvent('talvo:native-ui', {detail: {first: starts === 1, calls: starts}}));
  };

  window.TalvoNative = Object.freeze({
    available: function () { return Boolean(handler()); },
    post: post,
    request: request,
  });
  Object.defineProperty(window, nextRun, {value: onRun});
  onRun();
});

// window.TalvoFiles: sends files to the application, which saves them in
// "talvo archivos" on the Desktop.
//   send(blob, {name, onProgress, signal}) -> Promise<{name, path, bytes}>
//     announces the file (fileBegin), sends it in 32 KiB pieces as base64
//     (fileChunk, posted a group at a time with a window of them unanswered;
//     the application appends them in posting order) and closes it with the
//     SHA-256 of the whole content (fileFinish), hashed in a Worker where the
//     page allows one. name defaults to the File's own name;
//     onProgress(sentBytes, totalBytes) runs after each accepted piece, in
//     order; the first refused piece ends the send, and no further piece is
//     posted after its reply; an AbortSignal stops the send before its last
//     step. It
//     rejects with an Error whose message is the application's sentence; when
//     the page gives up (abort, unreadable file, no reply) it first tells the
//     application to drop what it holds (fileCancel).
//   prepare() -> Promise<{folder, name, version, ready}> makes sure the folder
//     can be written; reveal() -> Promise shows the folder in the file manager.
(function (run) {
  try {
    run();
  } catch (error) {
    console.error('TALVO: native-ui-bootstrap.js (TalvoFiles) failed:', error);
  }
})(function () {
  'use strict';
  if (window.TalvoFiles || !window.TalvoNative) return;
  const request = window.TalvoNative.request;

  const PIECE_BYTES = 32768;
  // Pieces posted and not yet answered. One at a time, every piece waits a
  // whole round trip through both processes; a window in flight keeps the
  // application busy while the page prepares the next ones.
  const PIECES_IN_FLIGHT = 64;
  // Pieces posted together, in one turn of the page, once the window has
  // room for all of them: the messages then travel to the application
  // together instead of one per reply.
  const PIECES_PER_POST = 32;
  // The file is read a block of pieces at a time: every read of a Blob is a
  // round trip to another process, too slow to make for each piece.
  const READ_BYTES = 32 * PIECE_BYTES;
  const FINISH_TIMEOUT_MS = 300000;  // the application syncs the whole file before it answers
  // How long the first send waits for the hashing Worker to say whether it
  // runs before the page hashes instead.
  const WORKER_START_MS = 10000;
  // Bytes handed to the hashing Worker in one message.
  const HASH_BATCH_BYTES = PIECES_PER_POST * PIECE_BYTES;

  // The SHA-256 WebAssembly module (pagewasm/sha256.c) as base64, put in by
  // the build into the copy of this file that it installs. This text as
  // written holds a placeholder instead, which is not base64: the page then
  // hashes with the JavaScript below.
  const SHA256_WASM = '@TALVO_SHA256_WASM_BASE64@';

  // Incremental SHA-256 (WebCrypto digests only whole buffers). Int32Array
  // keeps every word a 32-bit integer, which the engine's optimiser prefers.
  const K = new Int32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ]);

  // Runs the compression function over every whole 64-byte block of
  // bytes[from, to); returns where the unprocessed rest starts. The message
  // schedule lives in a ring of 16 words (w) and the working state in locals.
  const compress = function (state, w, bytes, from, to) {
    let h0 = state[0];
    let h1 = state[1];
    let h2 = state[2];
    let h3 = state[3];
    let h4 = state[4];
    let h5 = state[5];
    let h6 = state[6];
    let h7 = state[7];
    let p = from;
    for (; p + 64 <= to; p += 64) {
      let a = h0;
      let b = h1;
      let c = h2;
      let d = h3;
      let e = h4;
      let f = h5;
      let g = h6;
      let h = h7;
      for (let t = 0; t < 64; t++) {
        let x;
        if (t < 16) {
          const q = p + t * 4;
          x = (bytes[q] << 24) | (bytes[q + 1] << 16) | (bytes[q + 2] << 8) | bytes[q + 3];
        } else {
          const u = w[(t - 15) & 15];
          const v = w[(t - 2) & 15];
          x = (w[t & 15] + (((u >>> 7) | (u << 25)) ^ ((u >>> 18) | (u << 14)) ^ (u >>> 3)) + w[(t - 7) & 15] +
            (((v >>> 17) | (v << 15)) ^ ((v >>> 19) | (v << 13)) ^ (v >>> 10))) | 0;
        }
        w[t & 15] = x;
        const t1 = (h + (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) +
          (g ^ (e & (f ^ g))) + K[t] + x) | 0;
        const t2 = ((((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))) +
          ((a & b) ^ (c & (a ^ b)))) | 0;
        h = g;
        g = f;
        f = e;
        e = (d + t1) | 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) | 0;
      }
      h0 = (h0 + a) | 0;
      h1 = (h1 + b) | 0;
      h2 = (h2 + c) | 0;
      h3 = (h3 + d) | 0;
      h4 = (h4 + e) | 0;
      h5 = (h5 + f) | 0;
      h6 = (h6 + g) | 0;
      h7 = (h7 + h) | 0;
    }
    state[0] = h0;
    state[1] = h1;
    state[2] = h2;
    state[3] = h3;
    state[4] = h4;
    state[5] = h5;
    state[6] = h6;
    state[7] = h7;
    return p;
  };

  const Sha256 = function () {
    this.state = new Int32Array([
      0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
    ]);
    this.w = new Int32Array(16);
    this.rest = new Uint8Array(64);  // bytes of an unfinished block
    this.restLength = 0;
    this.length = 0;
  };

  Sha256.prototype.update = function (bytes) {
    let from = 0;
    this.length += bytes.length;
    if (this.restLength > 0) {
      from = Math.min(64 - this.restLength, bytes.length);
      this.rest.set(bytes.subarray(0, from), this.restLength);
      this.restLength += from;
      if (this.restLength < 64) return;
      compress(this.state, this.w, this.rest, 0, 64);
      this.restLength = 0;
    }
    const end = compress(this.state, this.w, bytes, from, bytes.length);
    this.rest.set(bytes.subarray(end), 0);
    this.restLength = bytes.length - end;
  };

  // Pads, finishes and returns the digest as 64 lower-case hex digits; the
  // object is spent afterwards.
  Sha256.prototype.hex = function () {
    const bits = this.length * 8;
    const padding = new Uint8Array(this.restLength < 56 ? 64 - this.restLength : 128 - this.restLength);
    padding[0] = 0x80;
    const view = new DataView(padding.buffer);
    view.setUint32(padding.length - 8, Math.floor(bits / 0x100000000));
    view.setUint32(padding.length - 4, bits >>> 0);
    this.update(padding);
    let text = '';
    for (let i = 0; i < 8; i++) text += ((this.state[i] >>> 0) + 0x100000000).toString(16).slice(1);
    return text;
  };

  // The hashing Worker's code. It runs from this function's text, which the
  // page turns into a Blob URL with the module's base64 as the argument, so
  // the Worker fetches nothing. It compiles the module once and answers
  // {ready: true}, or {ready: false, error} when it cannot; then it keeps one
  // instance of the module per message hashed, by id, and takes the orders
  // {id, op: 'begin'}, {id, op: 'update', bytes}, {id, op: 'finish'} (answered
  // with {id, hex}) and {id, op: 'drop'}. A failed order is answered with
  // {id, error} and forgets the id.
  const hashWorker = function (moduleBase64) {
    'use strict';
    let module;
    try {
      const text = atob(moduleBase64);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      module = new WebAssembly.Module(bytes);
    } catch (error) {
      self.postMessage({ready: false, error: String(error)});
      return;
    }
    const hashes = new Map();  // id -> the exports of its instance
    const hexOf = function (bytes) {
      let text = '';
      for (let i = 0; i < bytes.length; i++) text += (bytes[i] + 0x100).toString(16).slice(1);
      return text;
    };
    const orders = {
      begin: function (order) {
        const hash = new WebAssembly.Instance(module).exports;
        hash.sha256_init();
        hashes.set(order.id, hash);
      },
      update: function (order) {
        const hash = hashes.get(order.id);
        const room = hash.sha256_input_bytes();
        for (let from = 0; from < order.bytes.length; from += room) {
          const part = order.bytes.subarray(from, from + room);
          new Uint8Array(hash.memory.buffer, hash.sha256_input(), part.length).set(part);
          hash.sha256_update(part.length);
        }
      },
      finish: function (order) {
        const hash = hashes.get(order.id);
        hashes.delete(order.id);
        const digest = new Uint8Array(hash.memory.buffer, hash.sha256_finish(), 32);
        self.postMessage({id: order.id, hex: hexOf(digest)});
      },
      drop: function (order) { hashes.delete(order.id); },
    };
    self.onmessage = function (event) {
      const order = event.data;
      try {
        orders[order.op](order);
      } catch (error) {
        hashes.delete(order.id);
        self.postMessage({id: order.id, error: String(error)});
      }
    };
    self.postMessage({ready: true});
  };

  // The hashing Worker of this page, started by the first send: a promise of
  // {post, begin, drop} when it runs, or of null when the page hashes
  // instead (no module, Worker or WebAssembly; the Worker refused, failing
  // or not answering in time; the module not compiling). A Worker that fails
  // later fails the digests it owes and is not used again.
  let hashWorkerStart = null;
  const startHashWorker = function () {
    if (!/^[A-Za-z0-9+/]+={0,2}$/.test(SHA256_WASM) || typeof Worker !== 'function' ||
        typeof WebAssembly !== 'object' || WebAssembly === null) {
      return Promise.resolve(null);
    }
    return new Promise(function (resolve) {
      let url = null;
      let worker = null;
      let ready = false;
      const owed = new Map();  // id -> {resolve, reject} of a digest
      const unusable = function (why) {
        console.warn('TALVO: TalvoFiles hashes on the page:', why);
        if (url) URL.revokeObjectURL(url);
        if (worker) worker.terminate();
        hashWorkerStart = Promise.resolve(null);
        owed.forEach(function (digest) { digest.reject(new Error('the hashing Worker stopped: ' + why)); });
        owed.clear();
        resolve(null);
      };
      try {
        const text = '(' + hashWorker.toString() + ')(' + JSON.stringify(SHA256_WASM) + ');';
        url = URL.createObjectURL(new Blob([text], {type: 'text/javascript'}));
        worker = new Worker(url);
      } catch (error) {
        unusable(String(error));
        return;
      }
      const timer = setTimeout(function () { if (!ready) unusable('no answer'); }, WORKER_START_MS);
      worker.addEventListener('error', function (event) {
        clearTimeout(timer);
        unusable(event.message || 'an error');
      });
      worker.addEventListener('message', function (event) {
        const message = event.data;
        if (!ready) {
          clearTimeout(timer);
          URL.revokeObjectURL(url);
          url = null;
          if (message.ready !== true) {
            unusable(message.error);
            return;
          }
          ready = true;
          resolve({
            post: function (order, transfer) { worker.postMessage(order, transfer || []); },
            // A promise of the digest of id, once it is finished.
            begin: function (id) {
              worker.postMessage({id: id, op: 'begin'});
              return new Promise(function (resolveDigest, rejectDigest) {
                owed.set(id, {resolve: resolveDigest, reject: rejectDigest});
              });
            },
            drop: function (id) {
              if (owed.delete(id)) worker.postMessage({id: id, op: 'drop'});
            },
          });
          return;
        }
        const digest = owed.get(message.id);
        if (!digest) return;
        owed.delete(message.id);
        if (typeof message.hex === 'string') {
          digest.resolve(message.hex);
        } else {
          digest.reject(new Error('the hashing Worker failed: ' + message.error));
        }
      });
    });
  };

  // The hash of one send: update(bytes) in order, digest() -> promise of the
  // 64 hex digits, drop() when the send ends without one. In the Worker when
  // it runs, else on the page; the digest is the same.
  let hashCount = 0;
  const startHash = function () {
    if (!hashWorkerStart) hashWorkerStart = startHashWorker();
    return hashWorkerStart.then(function (service) {
      if (!service) {
        const hash = new Sha256();
        return {
          update: function (bytes) { hash.update(bytes); },
          digest: function () { return Promise.resolve(hash.hex()); },
          drop: function () {},
        };
      }
      const id = ++hashCount;
      const digest = service.begin(id);
      // Awaited by digest(), or never when the send fails first.
      digest.catch(function () {});
      let batch = null;  // bytes not yet handed over, in a buffer that is then transferred
      let used = 0;
      const handOver = function () {
        if (used === 0) return;
        const bytes = used === batch.length ? batch : batch.slice(0, used);
        service.post({id: id, op: 'update', bytes: bytes}, [bytes.buffer]);
        batch = null;
        used = 0;
      };
      return {
        update: function (bytes) {
          for (let from = 0; from < bytes.length;) {
            if (!batch) batch = new Uint8Array(HASH_BATCH_BYTES);
            const n = Math.min(batch.length - used, bytes.length - from);
            batch.set(bytes.subarray(from, from + n), used);
            used += n;
            from += n;
            if (used === batch.length) handOver();
          }
        },
        digest: function () {
          handOver();
          service.post({id: id, op: 'finish'});
          return digest;
        },
        drop: function () { service.drop(id); },
      };
    });
  };

  // Standard base64 with "=" padding of at most one piece. A table encoder
  // into a reused buffer, decoded once as ASCII, is several times faster here
  // than btoa over a binary string.
  const DIGITS = new Uint8Array(64);
  for (let i = 0; i < 64; i++) {
    DIGITS[i] = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.charCodeAt(i);
  }
  const PAD = 61;  // "="
  const encoded = new Uint8Array(Math.ceil(PIECE_BYTES / 3) * 4);
  const ascii = new TextDecoder();
  const tableBase64 = function (bytes) {
    const n = bytes.length;
    const whole = n - n % 3;
    let o = 0;
    for (let i = 0; i < whole; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      encoded[o] = DIGITS[v >>> 18];
      encoded[o + 1] = DIGITS[(v >>> 12) & 63];
      encoded[o + 2] = DIGITS[(v >>> 6) & 63];
      encoded[o + 3] = DIGITS[v & 63];
      o += 4;
    }
    if (whole < n) {
      const v = (bytes[whole] << 16) | (whole + 1 < n ? bytes[whole + 1] << 8 : 0);
      encoded[o] = DIGITS[v >>> 18];
      encoded[o + 1] = DIGITS[(v >>> 12) & 63];
      encoded[o + 2] = whole + 1 < n ? DIGITS[(v >>> 6) & 63] : PAD;
      encoded[o + 3] = PAD;
      o += 4;
    }
    return ascii.decode(encoded.subarray(0, o));
  };
  // The engine's own encoder where it has one, several times faster again.
  const toBase64 = function (bytes) {
    return typeof bytes.toBase64 === 'function' ? bytes.toBase64() : tableBase64(bytes);
  };

  const transferId = function () {
    if (typeof crypto.randomUUID === 'function') return 'archivo-' + crypto.randomUUID();
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    return 'archivo-' + Array.from(bytes, function (b) { return (b + 0x100).toString(16).slice(1); }).join('');
  };

  // Errors that carry the application's refusal: it has already dropped
  // whatever the refused message concerned.
  const refusals = new WeakSet();

  // A request whose reply must say ok; otherwise it rejects with the reply's
  // sentence.
  const ask = function (type, fields, timeoutMs) {
    return request(type, fields, {timeoutMs: timeoutMs}).then(function (reply) {
      if (reply.ok === true) return reply;
      const error = new Error(typeof reply.error === 'string' ? reply.error : 'TALVO Control no aceptó la petición.');
      refusals.add(error);
      throw error;
    });
  };

  const abortError = function () {
    return new DOMException('Se canceló el envío del archivo.', 'AbortError');
  };

  // Settles like the promise, or rejects as soon as the signal aborts.
  const unlessAborted = function (promise, signal) {
    if (!signal) return promise;
    if (signal.aborted) {
      promise.catch(function () {});
      return Promise.reject(abortError());
    }
    return new Promise(function (resolve, reject) {
      const onAbort = function () { reject(abortError()); };
      signal.addEventListener('abort', onAbort, {once: true});
      promise.then(resolve, reject).finally(function () { signal.removeEventListener('abort', onAbort); });
    });
  };

  const send = async function (file, options) {
    const opts = options || {};
    if (!(file instanceof Blob)) throw new TypeError('TalvoFiles.send espera un archivo (File o Blob).');
    const name = opts.name !== undefined ? opts.name : file.name;
    const onProgress = typeof opts.onProgress === 'function' ? opts.onProgress : function () {};
    const signal = opts.signal || null;
    const id = transferId();
    const size = file.size;
    let hash = null;

    const readBlock = function (offset) {
      const end = Math.min(offset + READ_BYTES, size);
      const read = file.slice(offset, end).arrayBuffer().then(function (buffer) {
        if (buffer.byteLength !== end - offset) throw new Error('No se pudo leer el archivo.');
        return new Uint8Array(buffer);
      });
      // Awaited later, or never when the send fails first.
      read.catch(function () {});
      return read;
    };
    // The Worker gone while it hashed: the same bytes hashed again here.
    const hashAgain = async function () {
      const again = new Sha256();
      for (let offset = 0; offset < size; offset += READ_BYTES) again.update(await readBlock(offset));
      return again.hex();
    };
    let block = new Uint8Array(0);
    let blockStart = 0;
    let nextBlock = size > 0 ? readBlock(0) : null;
    // Each piece is hashed and encoded (and the next block read) while the
    // application is still busy with the piece before it.
    const preparePiece = async function (offset) {
      if (offset >= blockStart + block.length) {
        block = await nextBlock;
        blockStart = offset;
        nextBlock = offset + block.length < size ? readBlock(offset + block.length) : null;
      }
      const bytes = block.subarray(offset - blockStart, offset - blockStart + PIECE_BYTES);
      hash.update(bytes);
      return {data: toBase64(bytes), length: bytes.length};
    };

    try {
      const hashing = startHash();
      await unlessAborted(ask('fileBegin', {id: id, name: name, size: size}), signal);
      onProgress(0, size);
      hash = await unlessAborted(hashing, signal);
      let posted = 0;  // bytes in pieces posted
      let accepted = 0;  // bytes in pieces answered ok, in posting order
      let refused = null;  // the first refusal among the pieces in flight
      const inFlight = [];  // {replied, length}, in posting order
      let next = size > 0 ? preparePiece(0) : null;
      while (next || inFlight.length > 0) {
        if (next && inFlight.length + PIECES_PER_POST <= PIECES_IN_FLIGHT) {
          const group = [];
          while (next && group.length < PIECES_PER_POST) {
            const piece = await unlessAborted(next, signal);
            group.push(piece);
            posted += piece.length;
            next = posted < size ? preparePiece(posted) : null;
            // A piece prepared for a send that fails meanwhile is never awaited.
            if (next) next.catch(function () {});
          }
          if (refused) throw refused;
          for (const piece of group) {
            const replied = ask('fileChunk', {id: id, data: piece.data});
            // Seen at once, so that no piece is posted after a refusal; the
            // send rejects with it when its turn comes.
            replied.catch(function (error) { if (!refused) refused = error; });
            inFlight.push({replied: replied, length: piece.length});
          }
          if (inFlight.length + PIECES_PER_POST <= PIECES_IN_FLIGHT) continue;
        }
        const oldest = inFlight.shift();
        await unlessAborted(oldest.replied, signal);
        accepted += oldest.length;
        onProgress(accepted, size);
      }
      if (signal && signal.aborted) throw abortError();
      const sha256 = await unlessAborted(hash.digest().catch(function (error) {
        console.warn('TALVO: TalvoFiles hashes the file again on the page:', error);
        return hashAgain();
      }), signal);
      // Once the file is being finished it is no longer abandoned: the answer
      // says whether it was saved.
      const reply = await ask('fileFinish', {id: id, sha256: sha256}, FINISH_TIMEOUT_MS);
      return {name: reply.name, path: reply.path, bytes: reply.bytes};
    } catch (error) {
      if (hash) hash.drop();
      if (!refusals.has(error)) request('fileCancel', {id: id}).catch(function () {});
      throw error;
    }
  };

  const prepare = function () {
    return ask('filesPrepare').then(function (reply) {
      return {folder: reply.folder, name: reply.name, version: reply.version, ready: reply.ready};
    });
  };

  const reveal = function () {
    return ask('filesReveal').then(function () { return undefined; });
  };

  window.TalvoFiles = Object.freeze({send: send, prepare: prepare, reveal: reveal});
});
