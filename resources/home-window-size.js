// Keeps the home window fitted to the page: when the content's size changes,
// the last layout report (home-layout.js) is sent again, at most once per
// animation frame.
(function () {
  'use strict';
  const mark = Symbol.for('talvo.homeWindowSize');
  if (window[mark] || !window.TalvoHomeLayout || typeof ResizeObserver !== 'function') return;
  window[mark] = true;
  let queued = false;
  const observer = new ResizeObserver(function () {
    if (queued) return;
    queued = true;
    requestAnimationFrame(function () {
      queued = false;
      window.TalvoHomeLayout.repeat();
    });
  });
  observer.observe(document.documentElement);
})();
