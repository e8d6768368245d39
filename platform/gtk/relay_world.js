// Isolated world "talvo-relay", every frame, document start.
//
// Listens for the page shim's events and posts one text to the native
// handler of the same name, which is registered in this world only: the JSON
// of the frame facts {isMainFrame, url, protocol, host, port}, a line break,
// and the JSON of the body. JSON text holds no raw line break, so the first
// one divides the two, and the native side reads the facts before it parses
// the body. The facts are read from this world's own objects, which page code
// cannot reach or replace. Parsing and re-serialising the body yields
// well-formed JSON text, with lone surrogates escaped. A detail longer than
// maxLength code units is dropped unparsed.
(function (names, eventPrefix, maxLength) {
  'use strict';
  const frameFacts = function () {
    const facts = {isMainFrame: window === window.top, url: location.href, protocol: '', host: '', port: 0};
    const origin = self.origin;
    if (origin !== 'null') {
      const parsed = new URL(origin);
      facts.protocol = parsed.protocol.slice(0, -1);
      facts.host = parsed.hostname;
      facts.port = parsed.port === '' ? 0 : Number(parsed.port);
    }
    return facts;
  };

  // Where the page shim dispatches (see there). document.open() keeps the
  // window and this channel, with its listener, but the script runs again for
  // the new root element: once per window is enough.
  const channel = document.createElement('template').content.ownerDocument;
  const attached = Symbol.for('talvo.relay.attached');
  if (window[attached]) return;
  Object.defineProperty(window, attached, {value: true});
  for (const name of names) {
    const handler = window.webkit.messageHandlers[name];
    channel.addEventListener(eventPrefix + name, function (event) {
      const detail = event.detail;
      if (typeof detail !== 'string' || detail.length > maxLength) return;
      let body;
      try {
        body = JSON.parse(detail);
      } catch (error) {
        return;
      }
      handler.postMessage(JSON.stringify(frameFacts()) + '\n' + JSON.stringify(body));
    });
  }
})
