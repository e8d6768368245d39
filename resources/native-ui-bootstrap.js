// The page API over the native bridge, for the other start-up scripts and the
// hosted page: window.TalvoNative.post(type, fields) sends a message;
// window.TalvoNative.request(type, fields) sends one with a fresh "requestId"
// and returns a promise of the reply that the application passes back through
// window.talvoFileResult, window.talvoCredentialResult or
// window.TalvoLabOwnerAccess.result. window.talvoInitializeNativeUI starts the
// native UI once per document and announces every call as the window event
// "talvo:native-ui" ({first}).
//
// This text runs twice per load (at document end and again after the load
// finishes), so everything is installed once and top-level names are avoided.
(function () {
  'use strict';
  if (window.TalvoNative) return;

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

  const pending = new Map();
  let counter = 0;

  // Settles the request that a reply names; replies for other ids are left to
  // the page's own handler.
  const settle = function (reply) {
    const id = reply && typeof reply.requestId === 'string' ? reply.requestId : null;
    const waiting = id === null ? undefined : pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    clearTimeout(waiting.timer);
    waiting.resolve(reply);
  };

  // Request ids use only letters, digits, "-", "_" and ".", and stay far below
  // 96 characters, so every message type accepts them.
  const request = function (type, fields, options) {
    const timeoutMs = options && options.timeoutMs > 0 ? options.timeoutMs : 20000;
    const requestId = type + '-' + Date.now().toString(36) + '-' + (++counter).toString(36);
    return new Promise(function (resolve, reject) {
      const timer = setTimeout(function () {
        pending.delete(requestId);
        reject(new Error('Sin respuesta de TALVO Control (' + type + ').'));
      }, timeoutMs);
      pending.set(requestId, {resolve: resolve, timer: timer});
      if (!post(type, Object.assign({}, fields, {requestId: requestId}))) {
        pending.delete(requestId);
        clearTimeout(timer);
        reject(new Error('TALVO Control no está disponible.'));
      }
    });
  };

  // Makes window[name] our dispatcher while keeping whatever function the page
  // puts there, before or after: both see every call.
  const install = function (target, name, dispatch) {
    let pageHandler = typeof target[name] === 'function' ? target[name] : null;
    const both = function (value) {
      dispatch(value);
      if (pageHandler) return pageHandler.call(target, value);
      return undefined;
    };
    Object.defineProperty(target, name, {
      configurable: true,
      enumerable: true,
      get: function () { return both; },
      set: function (fn) {
        pageHandler = typeof fn === 'function' ? fn : null;
      },
    });
  };

  let initialized = false;
  const initializers = [];
  let initCalls = 0;

  const onInitialize = function (fn) {
    if (initialized) fn();
    else initializers.push(fn);
  };

  install(window, 'talvoFileResult', settle);
  install(window, 'talvoCredentialResult', settle);
  install(window, 'talvoInitializeNativeUI', function () {
    initCalls += 1;
    const first = !initialized;
    initialized = true;
    if (first) initializers.splice(0).forEach(function (fn) { fn(); });
    window.dispatchEvent(new CustomEvent('talvo:native-ui', {detail: {first: first, calls: initCalls}}));
  });

  window.TalvoNative = Object.freeze({
    available: function () { return Boolean(handler()); },
    post: post,
    request: request,
    settle: settle,
    install: install,
    onInitialize: onInitialize,
  });
})();
