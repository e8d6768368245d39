// The development home page's controls. They go through the page API that the
// application's start-up scripts add (TalvoPresentation); in a plain browser
// they do nothing.
(function () {
  'use strict';
  const bridgeText = document.getElementById('puente');
  window.addEventListener('talvo:native-ui', function () {
    bridgeText.textContent = 'Conectado con TALVO Control';
  });

  const presentation = function () { return window.TalvoPresentation; };

  document.querySelectorAll('[data-workspace]').forEach(function (button) {
    button.addEventListener('click', function () {
      presentation()?.setWorkspace(button.dataset.workspace === 'true');
    });
  });
  document.querySelectorAll('[data-fullscreen]').forEach(function (button) {
    button.addEventListener('click', function () {
      presentation()?.setFullscreen(button.dataset.fullscreen === 'true');
    });
  });
  const tabs = document.querySelectorAll('[data-tab]');
  tabs.forEach(function (button) {
    button.addEventListener('click', function () {
      if (!presentation()?.setHomeTab(button.dataset.tab)) return;
      tabs.forEach(function (other) {
        other.setAttribute('aria-pressed', String(other === button));
      });
    });
  });
})();
