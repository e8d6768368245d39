// window.TalvoLabOwnerAccess: asks the application whether the signed-in
// account, named by its bearer token, is the performance lab owner.
// verify(token) returns a promise of {requestId, allowed}; the application
// answers through TalvoLabOwnerAccess.result, where the request takes its
// reply and passes it on to any function that the page puts there. A page
// that brings its own TalvoLabOwnerAccess keeps it, and can ask with
// TalvoNative.request('performanceLabAccount', {token}).
// Guarded: the start-up scripts run joined into one script, where a throw
// here would stop the files after this one.
(function (run) {
  try {
    run();
  } catch (error) {
    console.error('TALVO: lab-owner-access.js failed:', error);
  }
})(function () {
  'use strict';
  if (window.TalvoLabOwnerAccess || !window.TalvoNative) return;
  const request = window.TalvoNative.request;
  window.TalvoLabOwnerAccess = {
    verify: function (token) {
      return request('performanceLabAccount', {token: token});
    },
  };
});
