// window.TalvoLabRepairs: the repairs asked for from the lab, newest last.
// repair(summary) records one with the diagnosis it was based on; undo()
// withdraws the newest. Both return the number of repairs in force.
(function () {
  'use strict';
  if (window.TalvoLabRepairs) return;
  const applied = [];
  window.TalvoLabRepairs = Object.freeze({
    repair: function (summary) {
      applied.push({at: new Date().toISOString(), basedOn: summary});
      return applied.length;
    },
    undo: function () {
      applied.pop();
      return applied.length;
    },
    count: function () { return applied.length; },
  });
})();
