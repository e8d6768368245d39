// window.TalvoPresentation: asks the application to switch between the compact
// home window and the full-window workspace (setWorkspace), in and out of full
// screen (setFullscreen), and tells it which home tab the page shows
// (setHomeTab, "code" or "account"). Each returns whether a message was sent.
// Guarded: the start-up scripts run joined into one script, where a throw
// here would stop the files after this one.
(function (run) {
  try {
    run();
  } catch (error) {
    console.error('TALVO: session-presentation.js failed:', error);
  }
})(function () {
  'use strict';
  if (window.TalvoPresentation || !window.TalvoNative) return;
  const post = window.TalvoNative.post;
  window.TalvoPresentation = Object.freeze({
    setWorkspace: function (on) { return post('workspace', {value: on === true}); },
    setFullscreen: function (on) { return post('fullscreen', {value: on === true}); },
    setHomeTab: function (tab) {
      return (tab === 'code' || tab === 'account') && post('homeAccess', {tab: tab});
    },
  });
});
