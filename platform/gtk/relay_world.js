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
//
// It also tells the native handler activationName, with the same facts and
// the body null, where the user last acted: every trusted input event, and
// every click (a script's click() on a file input too), seen first of all at
// the window in the capture phase. In the main frame, focus that moves into
// a frame inside it is told as an act in a frame that cannot be told
// (isMainFrame false, no URL, no origin), for frames this script does not
// reach. The native side attributes a file chooser to these acts.
(function (names, eventPrefix, maxLength, activationName) {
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

  // document.open() erases the window's listeners and this script runs again
  // for the new root element: the same functions are added again, which does
  // nothing where they are still attached.
  const activationKey = Symbol.for('talvo.relay.activation');
  if (!window[activationKey]) {
    const activation = window.webkit.messageHandlers[activationName];
    const tell = function (facts) { activation.postMessage(JSON.stringify(facts) + '\nnull'); };
    const unknownFrame = {isMainFrame: false, url: '', protocol: '', host: '', port: 0};
    Object.defineProperty(window, activationKey, {value: {
      acted: function (event) {
        if (event.isTrusted || event.type === 'click') tell(frameFacts());
      },
      focusLeft: function (event) {
        // Still focused: the focus went into a frame of this document.
        if (event.target === window && window === window.top && document.hasFocus()) tell(unknownFrame);
      },
    }});
  }
  const listeners = window[activationKey];
  for (const type of ['keydown', 'keyup', 'mousedown', 'mouseup', 'pointerdown', 'pointerup', 'touchstart',
    'touchend', 'click', 'auxclick', 'dblclick', 'contextmenu']) {
    window.addEventListener(type, listeners.acted, true);
  }
  window.addEventListener('blur', listeners.focusLeft, true);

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
