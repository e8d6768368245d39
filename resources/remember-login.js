// Keeps the sign-in e-mail and password in the application's keyring. It
// works on the page's sign-in form: form[data-talvo-login] with the fields
// "email" and "password" and the checkbox "remember" ("Recordar contraseña").
//  - When such a form appears, it asks for the remembered login
//    (credentialLoad); when there is one and the user has typed nothing yet,
//    it fills the form and ticks the box.
//  - After a successful sign-in, which the page announces with the event
//    "talvo:signed-in" on the form, it stores the login (credentialStore) if
//    the box is ticked.
//  - When the user unticks the box, or the page announces "talvo:signed-out"
//    on the form, it forgets the login (credentialForget).
// Every answer is announced as the window event "talvo:remembered-login" with
// {action: "load"|"store"|"forget", ok, enabled, message, filled}; message is
// the application's sentence when ok is false, else null.
//
// This text runs twice per load (at document end and again after the load
// finishes), so it installs itself once.
// Guarded: the start-up scripts run joined into one script, where a throw
// here would stop the files after this one.
(function (run) {
  try {
    run();
  } catch (error) {
    console.error('TALVO: remember-login.js failed:', error);
  }
})(function () {
  'use strict';
  const mark = Symbol.for('talvo.rememberedLogin');
  if (window[mark] || !window.TalvoNative) return;
  window[mark] = true;

  const FORMS = 'form[data-talvo-login]';

  // The form's three controls, or null when it lacks one of them.
  const controlsOf = function (form) {
    const named = function (name) {
      const element = form.elements.namedItem(name);
      return element instanceof HTMLInputElement ? element : null;
    };
    const controls = {email: named('email'), password: named('password'), remember: named('remember')};
    return controls.email && controls.password && controls.remember && controls.remember.type === 'checkbox'
      ? controls : null;
  };

  const announce = function (action, reply, filled) {
    window.dispatchEvent(new CustomEvent('talvo:remembered-login', {detail: {
      action: action,
      ok: reply.ok === true,
      enabled: reply.enabled === true,
      message: reply.ok !== true && typeof reply.message === 'string' ? reply.message : null,
      filled: filled,
    }}));
  };

  // A request whose promise always settles with a reply; when the application
  // does not answer, the reply carries the bridge's own sentence.
  const ask = function (type, fields) {
    return window.TalvoNative.request(type, fields).catch(function (error) {
      return {ok: false, enabled: false, message: error.message};
    });
  };

  const loaded = new WeakSet();

  const load = function (form) {
    loaded.add(form);
    ask('credentialLoad').then(function (reply) {
      const controls = controlsOf(form);
      let filled = false;
      if (controls && reply.ok === true && reply.enabled === true) {
        if (controls.email.value === '' && controls.password.value === '') {
          controls.email.value = reply.email;
          controls.password.value = reply.password;
          controls.remember.checked = true;
          controls.email.dispatchEvent(new Event('input', {bubbles: true}));
          controls.password.dispatchEvent(new Event('input', {bubbles: true}));
          filled = true;
        }
      } else if (controls && reply.ok !== true) {
        // A login is remembered but could not be read now: the box stays
        // ticked, so the next sign-in stores the login again.
        controls.remember.checked = true;
      }
      announce('load', reply, filled);
    });
  };

  const forget = function () {
    ask('credentialForget').then(function (reply) { announce('forget', reply, false); });
  };

  const findForms = function () {
    document.querySelectorAll(FORMS).forEach(function (form) {
      if (!loaded.has(form) && controlsOf(form)) load(form);
    });
  };

  const loginFormOf = function (target) {
    return target instanceof HTMLFormElement && target.matches(FORMS) ? target : null;
  };

  document.addEventListener('talvo:signed-in', function (event) {
    const form = loginFormOf(event.target);
    const controls = form && controlsOf(form);
    if (!controls || !controls.remember.checked) return;
    ask('credentialStore', {email: controls.email.value, password: controls.password.value})
      .then(function (reply) { announce('store', reply, false); });
  }, true);

  document.addEventListener('talvo:signed-out', function (event) {
    const form = loginFormOf(event.target);
    const controls = form && controlsOf(form);
    if (!controls) return;
    controls.remember.checked = false;
    forget();
  }, true);

  // Only the user's own unticking: setting "checked" from script sends no
  // change event.
  document.addEventListener('change', function (event) {
    const box = event.target;
    if (!(box instanceof HTMLInputElement) || box.checked || !box.form || !loginFormOf(box.form)) return;
    const controls = controlsOf(box.form);
    if (controls && controls.remember === box) forget();
  }, true);

  findForms();
  new MutationObserver(findForms).observe(document.documentElement, {childList: true, subtree: true});
});
