// window.TalvoRememberedLogin: the sign-in e-mail and password that the
// application keeps in the keyring. load(), store(email, password) and forget()
// return promises of the application's reply ({requestId, ok, ...}).
(function () {
  'use strict';
  if (window.TalvoRememberedLogin || !window.TalvoNative) return;
  const request = window.TalvoNative.request;
  window.TalvoRememberedLogin = Object.freeze({
    load: function () { return request('credentialLoad'); },
    store: function (email, password) {
      return request('credentialStore', {email: email, password: password});
    },
    forget: function () { return request('credentialForget'); },
  });
})();
