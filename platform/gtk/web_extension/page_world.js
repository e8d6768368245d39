// Page world, every frame, when its window object is made (before any page
// script runs).
//
// Defines window.webkit.messageHandlers.<name>.postMessage(body) for the
// handler names, frozen and non-configurable. A post turns the body into
// JSON text and hands it to the native post function of its name, which adds
// the facts about the frame and sends it to the UI process. A body that JSON
// cannot represent, or whose text is longer than maxLength code units, is
// dropped. Everything a post uses is captured here, before page code runs, so
// that page code cannot redirect it later.
//
// HTMLInputElement.prototype.showPicker, which opens a file input's chooser
// without any event, is replaced, for good, by one that first tells picked()
// (a user act in this frame) and then does the same.
(function (names, posts, maxLength, picked) {
  'use strict';
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const freeze = Object.freeze;

  const inputs = window.HTMLInputElement && window.HTMLInputElement.prototype;
  const openPicker = inputs && inputs.showPicker;
  if (typeof openPicker === 'function') {
    Object.defineProperty(inputs, 'showPicker', {
      value: function showPicker() {
        picked();
        return apply(openPicker, this, arguments);
      },
      enumerable: true,
      writable: false,
      configurable: false,
    });
  }

  const handlers = Object.create(null);
  for (let i = 0; i < names.length; i++) {
    const post = posts[i];
    const postMessage = function postMessage(body) {
      let text;
      try {
        text = apply(stringify, undefined, [body]);
      } catch (error) {
        return;
      }
      if (typeof text !== 'string' || text.length > maxLength) return;
      post(text);
    };
    handlers[names[i]] = freeze({__proto__: null, postMessage: postMessage});
  }
  Object.defineProperty(window, 'webkit', {
    value: freeze({__proto__: null, messageHandlers: freeze(handlers)}),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})
