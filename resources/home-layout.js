// window.TalvoHomeLayout: tells the application the size of the home screen's
// content so that it can fit the home window to it. The page calls
// report(tab, view) when its tab ("code" or "account") or view changes;
// repeat() sends the last report again with the current size.
(function () {
  'use strict';
  if (window.TalvoHomeLayout || !window.TalvoNative) return;
  let last = null;
  const report = function (tab, view) {
    last = {tab: tab, view: view};
    return window.TalvoNative.post('homeLayout', {
      version: 2,
      tab: tab,
      view: view,
      width: window.innerWidth,
      height: document.documentElement.scrollHeight,
    });
  };
  window.TalvoHomeLayout = Object.freeze({
    report: report,
    repeat: function () { return last !== null && report(last.tab, last.view); },
  });
})();
