// Test hooks, served only when the service runs with --e2e. The main frame
// defines its own native callbacks (talvoInitializeNativeUI, talvoFileResult,
// talvoCredentialResult) the way the query parameter "callbacks" says, and
// records every call of each of its functions; page.js's command "callbacks"
// returns the record.
//
// "callbacks" is a comma-separated list of steps "<way>:<when>"; step n (from
// 1) defines the page's function n for all three names. <when> is "before"
// (while the page is parsed, before the start-up scripts run) or "after" (on
// the window's load event: after their first run at document end, before the
// application runs them again and initialises the native UI). The ways are
// the keys of DEFINE.
//
// The query parameter "unreadable=<name>" makes reading window.<name> throw,
// so that a start-up script that looks that name up fails.
//
// "without=<names>" (comma-separated) takes away what a start-up script may
// use when the engine has it: "toBase64" (Uint8Array.prototype.toBase64),
// "Worker" and "WebAssembly". "csp=<policy>" gives the page that
// Content-Security-Policy (a meta element, in place before the start-up
// scripts run).
(function () {
  'use strict';
  if (window !== window.top) return;
  const query = new URLSearchParams(location.search);
  const NAMES = ['talvoInitializeNativeUI', 'talvoFileResult', 'talvoCredentialResult'];
  const calls = [];

  const record = function (name, step, reply) {
    const requestId = reply && typeof reply.requestId === 'string' ? reply.requestId : null;
    calls.push({name: name, step: step, requestId: requestId});
  };
  window.talvoE2eCallbacks = Object.freeze({
    record: record,
    calls: function () { return calls.slice(); },
  });

  const own = function (name, step) {
    return function (reply) { record(name, step, reply); };
  };
  // Run as a classic script, whose top-level declarations become properties
  // of the window that cannot be deleted or redefined, as in a page's own
  // scripts.
  const classic = function (text) {
    const script = document.createElement('script');
    script.textContent = text;
    document.head.appendChild(script);
  };
  const recordingBody = function (name, step) {
    return '{ talvoE2eCallbacks.record(' + JSON.stringify(name) + ', ' + step + ', reply); }';
  };

  const DEFINE = {
    declaration: function (name, step) {
      classic('function ' + name + '(reply) ' + recordingBody(name, step));
    },
    var: function (name, step) {
      classic('var ' + name + ' = function (reply) ' + recordingBody(name, step) + ';');
    },
    assignment: function (name, step) {
      window[name] = own(name, step);
    },
    frozen: function (name, step) {
      Object.defineProperty(window, name, {value: own(name, step), enumerable: true, writable: false,
        configurable: false});
    },
    defineProperty: function (name, step) {
      Object.defineProperty(window, name, {value: own(name, step), enumerable: true, writable: true,
        configurable: true});
    },
    // A library that keeps whatever was there and calls it after its own.
    chaining: function (name, step) {
      const mine = own(name, step);
      const prev = window[name];
      window[name] = function (reply) {
        mine(reply);
        prev?.(reply);
      };
    },
    orElse: function (name, step) {
      window[name] = window[name] || own(name, step);
    },
  };

  (query.get('callbacks') || '').split(',').filter(Boolean).forEach(function (text, index) {
    const [way, when] = text.split(':');
    const define = DEFINE[way];
    if (!define || (when !== 'before' && when !== 'after')) throw new Error('e2e: unknown step ' + text);
    const run = function () {
      NAMES.forEach(function (name) { define(name, index + 1); });
    };
    if (when === 'before') run();
    else window.addEventListener('load', run);
  });

  const TAKEN = {
    toBase64: function () { delete Uint8Array.prototype.toBase64; },
    Worker: function () { delete window.Worker; },
    WebAssembly: function () { delete window.WebAssembly; },
  };
  (query.get('without') || '').split(',').filter(Boolean).forEach(function (name) {
    if (!TAKEN[name]) throw new Error('e2e: unknown feature ' + name);
    TAKEN[name]();
  });
  const policy = query.get('csp');
  if (policy) {
    const meta = document.createElement('meta');
    meta.httpEquiv = 'Content-Security-Policy';
    meta.content = policy;
    document.head.appendChild(meta);
  }

  const unreadable = query.get('unreadable');
  if (unreadable) {
    Object.defineProperty(window, unreadable, {
      configurable: true,
      get: function () { throw new Error('e2e: window.' + unreadable + ' cannot be read'); },
    });
  }
})();
