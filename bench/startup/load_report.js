// Added to the start-up benchmark's copy of the home page, after the page's
// own scripts. Reports the main frame's load event, and the application's
// native UI start ("talvo:native-ui"), each with the moment it happened:
// Date.now() (wall clock, comparable with the launch time the benchmark
// took) and performance.now() (since the navigation started).
(function () {
  'use strict';
  if (window !== window.top) return;
  const report = function (kind) {
    const body = {kind: kind, epochMs: Date.now(), sinceNavigationMs: performance.now(), href: location.href};
    fetch('/e2e/report', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(function (error) { console.warn('TALVO bench: informe no enviado', kind, error); });
  };
  window.addEventListener('load', function () { report('bench-load'); });
  window.addEventListener('talvo:native-ui', function () { report('bench-native-ui'); });
})();
