// Keeps the application's home window in step with the home screen: sends a
// layout report (TalvoHomeLayout.report) once at start, and again whenever the
// viewport or the home screen changed size or the home screen's tab or view
// changed, after 100 ms without further change, so that a burst of changes
// gives one report.
// Guarded: the start-up scripts run joined into one script, where a throw
// here would stop the files after this one.
(function (run) {
  try {
    run();
  } catch (error) {
    console.error('TALVO: home-window-size.js failed:', error);
  }
})(function () {
  'use strict';
  const mark = Symbol.for('talvo.homeWindowSize');
  if (window[mark] || !window.TalvoHomeLayout) return;
  window[mark] = true;

  const QUIET_MS = 100;
  let timer = 0;
  let watched = null;
  const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(function () { schedule(); }) : null;

  // The home screen may be replaced; the size observer follows it.
  const watchHome = function () {
    const home = document.querySelector('[data-talvo-home]');
    if (!resized || home === watched) return;
    if (watched) resized.unobserve(watched);
    if (home) resized.observe(home);
    watched = home;
  };

  const schedule = function () {
    clearTimeout(timer);
    timer = setTimeout(function () {
      watchHome();
      window.TalvoHomeLayout.report();
    }, QUIET_MS);
  };

  if (resized) resized.observe(document.documentElement);
  new MutationObserver(schedule).observe(document.documentElement, {
    subtree: true,
    attributes: true,
    attributeFilter: ['data-talvo-home', 'data-talvo-tab', 'data-talvo-view'],
  });
  watchHome();
  schedule();
});
