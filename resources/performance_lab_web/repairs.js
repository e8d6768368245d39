// lab.repairs: changes the lab can make to the hosted page and take back.
//   catalog()       every repair: {id, title, explanation, applied}.
//   apply(ids)      applies the named repairs not yet in force, as one step;
//                   returns the ids it applied.
//   undo()          takes back the newest step; returns the ids it withdrew.
// Every repair only adds something of its own (a style element, a paused
// flag on media it paused itself), so undoing it restores the page exactly.
(function () {
  'use strict';
  const lab = window[Symbol.for('talvo.performance-lab')];
  if (!lab || lab.repairs) return;
  try {
    const doc = window.document;

    const styleRepair = function (id, title, explanation, css) {
      let element = null;
      return {
        id: id,
        title: title,
        explanation: explanation,
        apply: function () {
          element = doc.createElement('style');
          element.setAttribute('data-talvo-lab-repair', id);
          element.textContent = css;
          (doc.head || doc.documentElement).appendChild(element);
        },
        undo: function () {
          if (element && element.parentNode) element.parentNode.removeChild(element);
          element = null;
        },
      };
    };

    const pausedByLab = [];
    const mediaRepair = {
      id: 'medios-ocultos-en-pausa',
      title: 'Pausar vídeos y sonidos ocultos',
      explanation: 'Pausa los vídeos y sonidos que se reproducen sin verse en pantalla; al deshacer vuelven a sonar.',
      apply: function () {
        Array.prototype.forEach.call(doc.querySelectorAll('video, audio'), function (media) {
          if (media.paused) return;
          const box = media.getBoundingClientRect ? media.getBoundingClientRect() : null;
          const offscreen = !box || box.width === 0 || box.height === 0 || box.bottom < 0 ||
            box.top > window.innerHeight || box.right < 0 || box.left > window.innerWidth;
          if (!offscreen) return;
          media.pause();
          pausedByLab.push(media);
        });
      },
      undo: function () {
        pausedByLab.splice(0).forEach(function (media) {
          const playing = media.play();
          // A browser that refuses playback without a gesture rejects; the
          // media stays paused, which is all that can be done.
          if (playing && typeof playing.catch === 'function') playing.catch(function () { return null; });
        });
      },
    };

    const all = [
      styleRepair('movimiento-reducido', 'Reducir el movimiento',
        'Detiene animaciones y transiciones de la página, que la obligan a redibujar en cada fotograma.',
        '*,*::before,*::after{animation-duration:0s!important;animation-delay:0s!important;' +
        'animation-iteration-count:1!important;transition-duration:0s!important;transition-delay:0s!important;' +
        'scroll-behavior:auto!important}'),
      styleRepair('efectos-ligeros', 'Aligerar efectos visuales',
        'Quita desenfoques, sombras y filtros, los efectos que más cuestan de dibujar.',
        '*,*::before,*::after{backdrop-filter:none!important;-webkit-backdrop-filter:none!important;' +
        'filter:none!important;box-shadow:none!important;text-shadow:none!important}'),
      mediaRepair,
    ];
    const byId = {};
    all.forEach(function (repair) { byId[repair.id] = repair; });

    const steps = [];
    const inForce = function (id) {
      return steps.some(function (step) { return step.indexOf(id) >= 0; });
    };

    lab.repairs = {
      catalog: function () {
        return all.map(function (r) {
          return {id: r.id, title: r.title, explanation: r.explanation, applied: inForce(r.id)};
        });
      },
      apply: function (ids) {
        const step = [];
        (Array.isArray(ids) ? ids : []).forEach(function (id) {
          const repair = Object.prototype.hasOwnProperty.call(byId, id) ? byId[id] : null;
          if (!repair || inForce(id) || step.indexOf(id) >= 0) return;
          try {
            repair.apply();
            step.push(id);
          } catch (error) {
            lab.warn('repair ' + id, error);
            repair.undo();
          }
        });
        if (step.length) steps.push(step);
        return step;
      },
      undo: function () {
        const step = steps.pop() || [];
        step.slice().reverse().forEach(function (id) {
          try {
            byId[id].undo();
          } catch (error) {
            lab.warn('undo ' + id, error);
          }
        });
        return step;
      },
    };
  } catch (error) {
    lab.warn('repairs.js', error);
  }
})();
