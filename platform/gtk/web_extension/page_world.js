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
// A file input's chooser may open without any event reaching a window: by a
// script's click() or a dispatched event whose default action clicks ("click",
// "DOMActivate", a key event such as Enter) on an input (or a label) attached
// to no document, or by showPicker(), which needs no event at all.
// HTMLElement.prototype.click, EventTarget.prototype.dispatchEvent (for those
// event types) and HTMLInputElement.prototype.showPicker are replaced, for
// good, by ones that first tell picked() (a user act in this frame) and then
// do the same.
(function (names, posts, maxLength, picked) {
  'use strict';
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const freeze = Object.freeze;

  const noteFirst = function (prototype, name, opens) {
    const original = prototype && prototype[name];
    if (typeof original !== 'function') return;
    const replacement = {
      [name]() {
        if (opens(arguments)) picked();
        return apply(original, this, arguments);
      },
    }[name];
    Object.defineProperty(prototype, name, {value: replacement, enumerable: true, writable: false,
      configurable: false});
  };
  const always = function () { return true; };
  noteFirst(window.HTMLInputElement && window.HTMLInputElement.prototype, 'showPicker', always);
  noteFirst(window.HTMLElement && window.HTMLElement.prototype, 'click', always);
  const typeOf = window.Event && Object.getOwnPropertyDescriptor(window.Event.prototype, 'type');
  if (typeOf && typeof typeOf.get === 'function') {
    const eventType = typeOf.get;
    const clicking = freeze({__proto__: null, click: true, DOMActivate: true, keydown: true, keypress: true,
      keyup: true});
    noteFirst(window.EventTarget && window.EventTarget.prototype, 'dispatchEvent', function (args) {
      let type;
      try {
        type = apply(eventType, args[0], []);
      } catch (error) {
        // Not an event: dispatchEvent throws, and nothing opens.
        return false;
      }
      return clicking[type] === true;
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
