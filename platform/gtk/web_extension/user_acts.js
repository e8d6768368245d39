// The extension's own isolated world, every frame, when the page world's
// window object is made (before any page script runs).
//
// Tells act(intoFrame) where the user acts: every trusted input event, and
// every click (a script's click() on a file input too), seen first of all at
// the window in the capture phase. The listeners belong to this world: page
// code can neither reach nor remove them, and a page listener at the window
// runs after them. In the main frame, focus that moves into a frame inside it
// is told with intoFrame true, for frames whose own listeners cannot run
// (a sandboxed frame without scripts).
//
// document.open() erases the window's listeners and the script runs again
// for the same window: the same functions are added again, which does
// nothing where they are still attached.
(function (act) {
  'use strict';
  const key = Symbol.for('talvo.user-acts');
  if (!window[key]) {
    Object.defineProperty(window, key, {value: {
      acted: function (event) {
        if (event.isTrusted || event.type === 'click') act(false);
      },
      focusLeft: function (event) {
        // Still focused: the focus went into a frame of this document.
        if (event.target === window && window === window.top && document.hasFocus()) act(true);
      },
    }});
  }
  const listeners = window[key];
  for (const type of ['keydown', 'keyup', 'mousedown', 'mouseup', 'pointerdown', 'pointerup', 'touchstart',
    'touchend', 'click', 'auxclick', 'dblclick', 'contextmenu']) {
    window.addEventListener(type, listeners.acted, true);
  }
  window.addEventListener('blur', listeners.focusLeft, true);
})
