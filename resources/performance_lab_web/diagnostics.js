// window.TalvoLabDiagnostics.summary(samples): the average and peak CPU use
// and the peak resident memory of a run's process samples; null where no
// sample had a reading.
(function () {
  'use strict';
  if (window.TalvoLabDiagnostics) return;
  const numbers = function (samples, key) {
    return samples.map(function (s) { return s[key]; })
      .filter(function (v) { return typeof v === 'number' && isFinite(v); });
  };
  window.TalvoLabDiagnostics = Object.freeze({
    summary: function (samples) {
      const cpu = numbers(samples, 'cpuPercent');
      const rss = numbers(samples, 'rssBytes');
      return {
        count: samples.length,
        cpuAverage: cpu.length ? cpu.reduce(function (a, b) { return a + b; }, 0) / cpu.length : null,
        cpuPeak: cpu.length ? Math.max.apply(null, cpu) : null,
        rssPeakBytes: rss.length ? Math.max.apply(null, rss) : null,
      };
    },
  });
})();
