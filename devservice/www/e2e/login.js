// Test hooks for the account tab, served only when the service runs with
// --e2e. The main frame reports (POST /e2e/report):
//  - "login-layout": the tab, the view and where the controls are, in
//    viewport coordinates, once at start and after every change of tab or view;
//  - "remembered-login": each answer about the remembered login, with what
//    the sign-in form holds right after it;
//  - "account-status": each sentence that the account tab shows;
//  - "home-layout": each layout report that the start-up scripts send, with
//    the viewport's width.
(function () {
  'use strict';
  if (window !== window.top) return;
  const home = document.querySelector('[data-talvo-home]');
  const form = document.getElementById('inicio-sesion');
  const status = document.getElementById('cuenta-estado');

  const report = function (kind, fields) {
    return fetch('/e2e/report', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(Object.assign({}, fields, {kind: kind, href: location.href})),
      keepalive: true,
    }).catch(function (error) { console.warn('TALVO e2e: informe no enviado', kind, error); });
  };

  const rectOf = function (element) {
    const r = element.getBoundingClientRect();
    return {x: r.left, y: r.top, width: r.width, height: r.height};
  };

  const controls = {
    tabCode: '[data-tab="code"]',
    tabAccount: '[data-tab="account"]',
    email: '#inicio-sesion input[name="email"]',
    password: '#inicio-sesion input[name="password"]',
    remember: '#inicio-sesion input[name="remember"]',
    submit: '#inicio-sesion button[type="submit"]',
    signOut: '#cerrar-sesion',
  };

  const formState = function () {
    return {
      email: form.elements.email.value,
      password: form.elements.password.value,
      remember: form.elements.remember.checked,
      status: status.textContent,
    };
  };

  const reportLayout = function () {
    const rects = {};
    Object.keys(controls).forEach(function (name) { rects[name] = rectOf(document.querySelector(controls[name])); });
    report('login-layout', {
      tab: home.dataset.talvoTab,
      view: home.dataset.talvoView,
      viewport: {width: window.innerWidth, height: window.innerHeight},
      rects: rects,
    });
  };

  window.addEventListener('talvo:remembered-login', function (event) {
    report('remembered-login', Object.assign({}, event.detail, {form: formState()}));
  });
  window.addEventListener('talvo:home-layout', function (event) {
    report('home-layout', Object.assign({}, event.detail, {innerWidth: window.innerWidth}));
  });
  new MutationObserver(function () {
    if (status.textContent) report('account-status', {text: status.textContent});
  }).observe(status, {childList: true, characterData: true, subtree: true});
  new MutationObserver(reportLayout).observe(home, {
    attributes: true,
    attributeFilter: ['data-talvo-tab', 'data-talvo-view'],
  });
  window.addEventListener('load', reportLayout);
})();
