// window.TalvoLabOwnerAccess: asks the application whether the signed-in
// account, named by its bearer token, is the performance lab owner.
// verify(token) returns a promise of {requestId, allowed}; the application
// answers through TalvoLabOwnerAccess.result. A page that brings its own
// TalvoLabOwnerAccess keeps it.
(function () {
  'use strict';
  if (window.TalvoLabOwnerAccess || !window.TalvoNative) return;
  const access = {
    verify: function (token) {
      return window.TalvoNative.request('performanceLabAccount', {token: token});
    },
  };
  window.TalvoNative.install(access, 'result', window.TalvoNative.settle);
  window.TalvoLabOwnerAccess = access;
})();
