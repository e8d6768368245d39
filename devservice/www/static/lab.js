// The development page's lab switch: after a sign-in it asks the application
// whether the account is the lab owner (TalvoLabOwnerAccess.verify with the
// session's token, which login.js hands over in the "talvo:signed-in" event)
// and, for the owner, switches the lab on and off with "performanceLabToggle".
(function () {
  'use strict';
  const form = document.getElementById('inicio-sesion');
  const state = document.getElementById('laboratorio-estado');
  const buttons = document.querySelectorAll('[data-lab]');

  const allow = function (allowed, text) {
    buttons.forEach(function (button) { button.disabled = !allowed; });
    state.textContent = text;
  };

  form.addEventListener('talvo:signed-in', function (event) {
    const access = window.TalvoLabOwnerAccess;
    const token = event.detail && event.detail.token;
    if (!access || typeof access.verify !== 'function' || !token) {
      allow(false, '(sin TALVO Control)');
      return;
    }
    allow(false, '(comprobando…)');
    access.verify(token).then(function (reply) {
      allow(reply.allowed === true, reply.allowed === true ? '(propietario verificado)' : '(solo para el propietario)');
    }, function (error) {
      allow(false, '(' + error.message + ')');
    });
  });
  form.addEventListener('talvo:signed-out', function () { allow(false, ''); });

  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      const bridge = window.TalvoNative;
      if (bridge) bridge.post('performanceLabToggle', {enabled: button.dataset.lab === 'true'});
    });
  });
  window.addEventListener('talvo:lab-enable', function (event) {
    if (event.detail && typeof event.detail.enabled === 'boolean') {
      state.textContent = event.detail.enabled ? '(activo)' : '(propietario verificado)';
    }
  });
})();
