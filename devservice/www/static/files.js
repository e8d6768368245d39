// The development home page's file controls. "Enviar archivo" sends the one
// chosen file through the application's page API (TalvoFiles), with a
// progress bar and then the name it was saved under or the application's
// sentence; "Mostrar carpeta" asks the application to show "talvo archivos".
// The API appears once the application has set up the page; in a plain
// browser the controls say that they need the application.
(function () {
  'use strict';
  const input = document.getElementById('archivo-entrada');
  const progress = document.getElementById('archivo-progreso');
  const result = document.getElementById('archivo-resultado');
  const revealButton = document.getElementById('mostrar-carpeta');
  const outsideText = 'Abre esta página en TALVO Control para enviar archivos.';

  // state: "enviando", "guardado" or "error"; the text is what the user reads.
  const show = function (state, text) {
    result.dataset.estado = state;
    result.textContent = text;
  };

  input.addEventListener('change', function () {
    const file = input.files && input.files[0];
    if (!file) return;
    const files = window.TalvoFiles;
    if (!files) {
      input.value = '';
      show('error', outsideText);
      return;
    }
    input.disabled = true;
    progress.value = 0;
    progress.hidden = false;
    show('enviando', 'Enviando «' + file.name + '»…');
    files.send(file, {
      onProgress: function (sent, total) { progress.value = total > 0 ? sent / total : 1; },
    }).then(function (saved) {
      show('guardado', 'Guardado como «' + saved.name + '».');
    }, function (error) {
      show('error', error.message);
    }).finally(function () {
      input.value = '';
      input.disabled = false;
    });
  });

  revealButton.addEventListener('click', function () {
    const files = window.TalvoFiles;
    if (!files) {
      show('error', outsideText);
      return;
    }
    files.reveal().catch(function (error) { show('error', error.message); });
  });
})();
