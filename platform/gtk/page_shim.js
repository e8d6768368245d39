// Page world, every frame, document start.
//
// Defines window.webkit.messageHandlers.<name>.postMessage(body) for the
// relayed handler names, frozen and non-configurable. A post turns the body
// into JSON text and dispatches it as the detail of a CustomEvent
// "<eventPrefix><name>" on the channel below; the relay in the isolated world
// adds the facts about the frame and hands it to the native side. A body that
// JSON cannot represent is dropped. Everything a post uses is captured here,
// before page code runs, so that page code cannot redirect it later.
(function (names, eventPrefix) {
  'use strict';
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const freeze = Object.freeze;
  const CustomEventType = CustomEvent;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  // The document's template contents owner: one inert document that both
  // worlds reach. document.open() erases the listeners of the window, the
  // document and every node in it, but not this document's.
  const channel = document.createElement('template').content.ownerDocument;

  const handlers = Object.create(null);
  for (const name of names) {
    const type = eventPrefix + name;
    const postMessage = function postMessage(body) {
      let text;
      try {
        text = apply(stringify, undefined, [body]);
      } catch (error) {
        return;
      }
      if (typeof text !== 'string') return;
      const event = construct(CustomEventType, [type, {__proto__: null, detail: text}]);
      apply(dispatchEvent, channel, [event]);
    };
    handlers[name] = freeze({__proto__: null, postMessage: postMessage});
  }
  Object.defineProperty(window, 'webkit', {
    value: freeze({__proto__: null, messageHandlers: freeze(handlers)}),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})
