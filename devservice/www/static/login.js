// The development page's account tab: signing in to the development service
// (POST /v1/session) and the signed-in view with "Cerrar sesión" (DELETE
// /v1/session). It keeps the home screen's data-talvo-tab and data-talvo-view
// in step with what shows, and announces sign-in and sign-out to the
// application's start-up scripts with the events "talvo:signed-in" and
// "talvo:signed-out" on the form (the first with the session token, for the
// lab switch), which remember or forget the login. The
// token lives only in this page.
(function () {
  'use strict';
  const home = document.querySelector('[data-talvo-home]');
  const section = document.getElementById('cuenta');
  const form = document.getElementById('inicio-sesion');
  const submit = form.querySelector('button[type="submit"]');
  const signedIn = document.getElementById('sesion');
  const signedInEmail = document.getElementById('sesion-correo');
  const signOut = document.getElementById('cerrar-sesion');
  const status = document.getElementById('cuenta-estado');
  let token = null;

  const show = function () {
    const account = home.dataset.talvoTab === 'account';
    section.hidden = !account;
    form.hidden = token !== null;
    signedIn.hidden = token === null;
    home.dataset.talvoView = account ? (token === null ? 'login' : 'devices') : 'code';
  };

  document.querySelectorAll('[data-tab]').forEach(function (button) {
    button.addEventListener('click', function () {
      home.dataset.talvoTab = button.dataset.tab;
      show();
    });
  });

  // The application's sentence when it could not load, keep or forget the
  // remembered login.
  window.addEventListener('talvo:remembered-login', function (event) {
    if (!event.detail.ok) status.textContent = event.detail.message;
  });

  // The service's own sentence for a refused sign-in, or ours when it gave
  // none or could not be reached.
  const signInRequest = function (email, password) {
    return fetch('/v1/session', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({email: email, password: password}),
      cache: 'no-store',
    }).catch(function () {
      throw new Error('No se pudo conectar con el servicio.');
    }).then(function (response) {
      return response.json().catch(function () { return {}; }).then(function (body) {
        if (response.ok && typeof body.token === 'string') return body;
        throw new Error(typeof body.error === 'string' ? body.error : 'No se pudo iniciar la sesión.');
      });
    });
  };

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    submit.disabled = true;
    status.textContent = '';
    signInRequest(form.elements.email.value, form.elements.password.value).then(function (session) {
      token = session.token;
      signedInEmail.textContent = session.email;
      form.dispatchEvent(new CustomEvent('talvo:signed-in', {bubbles: true, detail: {token: token}}));
      show();
    }, function (error) {
      status.textContent = error.message;
    }).finally(function () {
      submit.disabled = false;
    });
  });

  signOut.addEventListener('click', function () {
    const ending = token;
    token = null;
    status.textContent = '';
    form.dispatchEvent(new CustomEvent('talvo:signed-out', {bubbles: true}));
    form.elements.password.value = '';
    show();
    // The page has signed out either way; the service forgets the token when
    // it hears of it.
    fetch('/v1/session', {method: 'DELETE', headers: {Authorization: 'Bearer ' + ending}})
      .catch(function (error) { console.warn('TALVO: no se pudo cerrar la sesión en el servicio', error); });
  });
})();
