// window.TalvoLabModel: the hosted page's side of the performance lab: whether
// the lab is on, whether a measuring run is going, the run's length in seconds
// (300 or 600) and the process samples of the current run.
(function () {
  'use strict';
  if (window.TalvoLabModel) return;
  const maxSamples = 600;
  const state = {enabled: false, running: false, durationSeconds: 300, samples: []};
  window.TalvoLabModel = Object.freeze({
    snapshot: function () {
      return {
        enabled: state.enabled,
        running: state.running,
        durationSeconds: state.durationSeconds,
        sampleCount: state.samples.length,
      };
    },
    setEnabled: function (on) {
      state.enabled = on === true;
      if (!state.enabled) state.running = false;
    },
    start: function () {
      if (!state.enabled) return false;
      state.running = true;
      state.samples = [];
      return true;
    },
    stop: function () { state.running = false; },
    setDuration: function (seconds) {
      if (seconds === 300 || seconds === 600) state.durationSeconds = seconds;
    },
    record: function (sample) {
      if (!state.running || sample === null || typeof sample !== 'object') return;
      state.samples.push(sample);
      if (state.samples.length > maxSamples) state.samples.shift();
    },
    samples: function () { return state.samples.slice(); },
  });
})();
