// window.TalvoLabBridge: what the application calls in the hosted page while
// the performance lab runs. enable(on) switches the lab model and announces the
// call as the window event "talvo:lab-enable" ({enabled}); tick(sample) records
// a process sample and answers the state for the lab page; command(cmd) carries
// out a lab page command. A page that brings its own TalvoLabBridge keeps it.
(function () {
  'use strict';
  const model = window.TalvoLabModel;
  const diagnostics = window.TalvoLabDiagnostics;
  const repairs = window.TalvoLabRepairs;
  if (window.TalvoLabBridge || !model || !diagnostics || !repairs) return;

  const state = function (extra) {
    return Object.assign({lab: model.snapshot(), repairs: repairs.count()}, extra);
  };

  window.TalvoLabBridge = Object.freeze({
    enable: function (on) {
      model.setEnabled(on === true);
      window.dispatchEvent(new CustomEvent('talvo:lab-enable', {detail: {enabled: on === true}}));
      return state();
    },
    tick: function (sample) {
      model.record(sample);
      return state();
    },
    command: function (cmd) {
      const action = cmd && cmd.action;
      if (action === 'start') model.start();
      else if (action === 'stop') model.stop();
      else if (action === 'duration') model.setDuration(cmd.seconds);
      else if (action === 'diagnose') return state({diagnosis: diagnostics.summary(model.samples())});
      else if (action === 'repair') repairs.repair(diagnostics.summary(model.samples()));
      else if (action === 'undo') repairs.undo();
      return state();
    },
  });
})();
