// window.TalvoHomeLayout: tells the application what the home screen shows
// and how big it is, so that it can place the home window. The home screen is
// the page's element [data-talvo-home]; its attributes say what it shows:
// data-talvo-tab "code" or "account", and data-talvo-view "code" on the code
// tab, "login" or "devices" on the account tab.
//   report() sends the tab ("homeAccess") and then the layout report
//   ("homeLayout", version 2: tab, view, the viewport's width without
//   scroll bar and the home screen's height, in CSS px). The tab goes first
//   every time because the application keeps it across reloads and accepts
//   only reports for the tab it holds. Returns the report, or null when there
//   is no home screen, it names no valid tab and view, or it is not laid out.
//   Each report sent is announced as the window event "talvo:home-layout".
// Guarded: the start-up scripts run joined into one script, where a throw
// here would stop the files after this one.
(function (run) {
  try {
    run();
  } catch (error) {
    console.error('TALVO: home-layout.js failed:', error);
  }
})(function () {
  'use strict';
  if (window.TalvoHomeLayout || !window.TalvoNative) return;

  const VIEWS = {code: ['code'], account: ['login', 'devices']};

  const report = function () {
    const home = document.querySelector('[data-talvo-home]');
    if (!home) return null;
    const tab = home.getAttribute('data-talvo-tab');
    const view = home.getAttribute('data-talvo-view');
    if (!Object.prototype.hasOwnProperty.call(VIEWS, tab) || VIEWS[tab].indexOf(view) < 0) return null;
    const width = document.documentElement.clientWidth;
    const height = Math.ceil(home.getBoundingClientRect().height);
    if (!(width > 0) || !(height > 0)) return null;
    const layout = {version: 2, tab: tab, view: view, width: width, height: height};
    if (!window.TalvoNative.post('homeAccess', {tab: tab})) return null;
    window.TalvoNative.post('homeLayout', layout);
    window.dispatchEvent(new CustomEvent('talvo:home-layout', {detail: layout}));
    return layout;
  };

  window.TalvoHomeLayout = Object.freeze({report: report});
});
