// The measuring side of the performance lab in the hosted page.
//
// The four lab scripts are joined into one document-end script, so none of
// them declares a top-level name (a page's own `model` or `state` stays
// untouched) and each catches its own failure, so one broken part never stops
// the next. They share one registry object, kept on window under a registered
// symbol and hidden from enumeration; this file creates it and adds:
//   lab.clock    now() in milliseconds (monotonic) and iso() for timestamps;
//   lab.probes   what the page measures itself between two ticks: frame rate
//                (requestAnimationFrame), event-loop delay (a 100 ms timer's
//                lateness), resource round trips (PerformanceObserver) and the
//                number of document nodes;
//   lab.model    the lab state: on/off, the chosen run length (300 or 600 s),
//                the live series and the run's samples (each at most 660), and
//                the completed reports.
(function () {
  'use strict';
  const warn = function (part, error) {
    try {
      window.console.warn('TALVO lab (' + part + '):', error);
    } catch (consoleError) {
      // A page that breaks its console gets no warning; the lab carries on.
    }
  };
  try {
    const KEY = Symbol.for('talvo.performance-lab');
    if (window[KEY]) return;
    const lab = {};
    Object.defineProperty(window, KEY, {value: lab, enumerable: false, configurable: false, writable: false});
    lab.warn = warn;

    const MAX_SAMPLES = 660;
    const DURATIONS = [300, 600];
    const LOOP_PERIOD_MS = 100;

    // Finite numbers pass, everything else becomes null: the answers go
    // through JSON, where NaN and Infinity do not exist.
    const num = function (value, digits) {
      if (typeof value !== 'number' || !isFinite(value)) return null;
      if (digits === undefined) return value;
      const scale = Math.pow(10, digits);
      return Math.round(value * scale) / scale;
    };
    lab.num = num;

    const perf = window.performance;
    const clock = {
      now: function () { return perf && typeof perf.now === 'function' ? perf.now() : Date.now(); },
      iso: function () { return new Date().toISOString(); },
    };
    lab.clock = clock;

    // Report ids use only letters, digits, "-" and "_", as the application
    // requires, and stay far below its 100 characters.
    let idCounter = 0;
    const newReportId = function () {
      idCounter += 1;
      const random = Math.floor(Math.random() * 0x100000000).toString(36);
      return 'lab-' + Date.now().toString(36) + '-' + random + '-' + idCounter.toString(36);
    };

    // --- probes -------------------------------------------------------------
    const probes = (function () {
      let running = false;
      let frames = 0;
      let frameHandle = null;
      let loopTimer = null;
      let loopExpected = 0;
      let loopSum = 0;
      let loopCount = 0;
      let loopMax = 0;
      let trips = [];
      let observer = null;
      let windowStart = 0;

      const onFrame = function () {
        frames += 1;
        frameHandle = running ? window.requestAnimationFrame(onFrame) : null;
      };
      const onLoop = function () {
        const now = clock.now();
        const late = Math.max(0, now - loopExpected);
        loopSum += late;
        loopCount += 1;
        if (late > loopMax) loopMax = late;
        loopExpected = now + LOOP_PERIOD_MS;
        loopTimer = running ? window.setTimeout(onLoop, LOOP_PERIOD_MS) : null;
      };
      const onEntries = function (list) {
        list.getEntries().forEach(function (entry) {
          const kind = entry.initiatorType;
          if ((kind === 'fetch' || kind === 'xmlhttprequest') && trips.length < 1000) trips.push(entry.duration);
        });
      };
      const reset = function () {
        frames = 0;
        loopSum = 0;
        loopCount = 0;
        loopMax = 0;
        trips = [];
        windowStart = clock.now();
      };

      return {
        start: function () {
          if (running) return;
          running = true;
          reset();
          if (typeof window.requestAnimationFrame === 'function') frameHandle = window.requestAnimationFrame(onFrame);
          loopExpected = clock.now() + LOOP_PERIOD_MS;
          loopTimer = window.setTimeout(onLoop, LOOP_PERIOD_MS);
          if (typeof window.PerformanceObserver === 'function') {
            try {
              observer = new window.PerformanceObserver(onEntries);
              observer.observe({type: 'resource', buffered: false});
            } catch (error) {
              observer = null;
              warn('round trips', error);
            }
          }
        },
        stop: function () {
          running = false;
          if (frameHandle !== null && typeof window.cancelAnimationFrame === 'function') window.cancelAnimationFrame(frameHandle);
          if (loopTimer !== null) window.clearTimeout(loopTimer);
          if (observer) observer.disconnect();
          frameHandle = null;
          loopTimer = null;
          observer = null;
        },
        // What the page measured since the previous call. A hidden page
        // paints nothing, so its frame rate is not observed (null), not 0.
        take: function () {
          const now = clock.now();
          const span = now - windowStart;
          const hidden = Boolean(window.document && window.document.hidden);
          const sorted = trips.slice().sort(function (a, b) { return a - b; });
          const nodes = window.document && window.document.getElementsByTagName
            ? window.document.getElementsByTagName('*').length : null;
          const measured = {
            visible: !hidden,
            fps: running && !hidden && span >= 200 && frameHandle !== null ? num(frames * 1000 / span, 1) : null,
            loopDelayMs: loopCount ? num(loopSum / loopCount, 1) : null,
            loopDelayMaxMs: loopCount ? num(loopMax, 1) : null,
            roundTrips: observer ? sorted.length : null,
            roundTripMs: sorted.length ? num(sorted[Math.floor((sorted.length - 1) / 2)], 1) : null,
            domNodes: num(nodes),
          };
          reset();
          return measured;
        },
      };
    })();
    lab.probes = probes;

    // --- model --------------------------------------------------------------
    const state = {
      enabled: false,
      durationSeconds: 300,
      live: [],
      run: null,        // {reportId, startedAtMs, startedAtUtc, durationSeconds, samples, unobservedTicks}
      lastReport: null, // the newest completed report
      lastTickAt: null,
      liveStartedAtMs: 0,
    };

    const push = function (list, item) {
      list.push(item);
      if (list.length > MAX_SAMPLES) list.splice(0, list.length - MAX_SAMPLES);
    };

    const elapsedSeconds = function (run, now) {
      return Math.max(0, (now - run.startedAtMs) / 1000);
    };

    // Ticks come once a second; a longer interval means the application
    // skipped ticks (busy, or waiting for an earlier answer).
    const missedTicks = function (intervalMs) {
      const n = num(intervalMs);
      return n === null ? 0 : Math.max(0, Math.round(n / 1000) - 1);
    };

    const finish = function (reason) {
      const run = state.run;
      if (!run) return null;
      state.run = null;
      if (run.samples.length === 0) return null;
      const now = clock.now();
      const diagnostics = lab.diagnostics;
      const samples = run.samples.slice(-MAX_SAMPLES);
      const report = {
        schemaVersion: 1,
        product: 'TALVO',
        tool: 'TALVO AI PERFORMANCE LAB',
        reportId: run.reportId,
        createdAtUtc: clock.iso(),
        durationSeconds: run.durationSeconds,
        elapsedSeconds: num(elapsedSeconds(run, now), 1),
        reason: reason,
        sampleCount: samples.length,
        unobservedTicks: run.unobservedTicks,
        percentileBasis: diagnostics ? diagnostics.percentileBasis : null,
        summary: diagnostics ? diagnostics.summary(samples) : null,
        samples: samples,
        diagnostics: diagnostics ? diagnostics.diagnose(samples, {unobservedTicks: run.unobservedTicks}) : [],
        limitations: [
          'La CPU y la memoria residente son del proceso de TALVO Control, no del proceso web que dibuja la página.',
          'La página solo mide fotogramas mientras está visible; con la ventana oculta el valor queda vacío.',
          'Los tiempos de ida y vuelta cubren solo las peticiones fetch y XMLHttpRequest de la página.',
        ],
      };
      state.lastReport = report;
      return report;
    };

    lab.model = {
      MAX_SAMPLES: MAX_SAMPLES,
      enabled: function () { return state.enabled; },
      // Switching on starts the page's probes; switching off stops them and
      // ends a run in progress, whose report is returned (or null).
      setEnabled: function (on) {
        const wasOn = state.enabled;
        state.enabled = on === true;
        if (state.enabled && !wasOn) {
          state.live = [];
          state.liveStartedAtMs = clock.now();
          probes.start();
        }
        if (state.enabled) return null;
        probes.stop();
        return finish('disabled');
      },
      setDuration: function (seconds) {
        if (DURATIONS.indexOf(seconds) < 0) return false;
        state.durationSeconds = seconds;
        return true;
      },
      // A new run replaces one in progress, which is ended and returned.
      start: function () {
        if (!state.enabled) return null;
        const previous = finish('restarted');
        state.run = {
          reportId: newReportId(),
          startedAtMs: clock.now(),
          startedAtUtc: clock.iso(),
          durationSeconds: state.durationSeconds,
          samples: [],
          unobservedTicks: 0,
        };
        return previous;
      },
      stop: function () { return finish('stopped'); },
      // One native sample plus the page's own measures. Returns the report of
      // a run that reached its length with this sample, or null.
      record: function (sample, measured) {
        const now = clock.now();
        const native = sample !== null && typeof sample === 'object' ? sample : {};
        const point = Object.assign({
          cpuPercent: num(native.cpuPercent, 2),
          rssBytes: num(native.rssBytes),
          sampleIntervalMs: num(native.sampleIntervalMs, 1),
        }, measured);
        state.lastTickAt = clock.iso();
        push(state.live, Object.assign({t: num((now - state.liveStartedAtMs) / 1000, 1)}, point));
        const run = state.run;
        if (!run) return null;
        const elapsed = elapsedSeconds(run, now);
        // The first sample's interval reaches back before the run began.
        if (run.samples.length > 0) run.unobservedTicks += missedTicks(native.sampleIntervalMs);
        push(run.samples, Object.assign({t: num(elapsed, 1)}, point));
        return elapsed >= run.durationSeconds ? finish('completed') : null;
      },
      runStatus: function () {
        const run = state.run;
        if (!run) return {state: 'idle', durationSeconds: state.durationSeconds};
        const elapsed = elapsedSeconds(run, clock.now());
        return {
          state: 'running',
          reportId: run.reportId,
          startedAtUtc: run.startedAtUtc,
          durationSeconds: run.durationSeconds,
          elapsedSeconds: num(elapsed, 1),
          remainingSeconds: num(Math.max(0, run.durationSeconds - elapsed), 1),
          sampleCount: run.samples.length,
        };
      },
      runSamples: function () { return state.run ? state.run.samples.slice() : []; },
      liveSamples: function () { return state.live.slice(); },
      unobservedTicks: function () { return state.run ? state.run.unobservedTicks : 0; },
      lastReport: function () { return state.lastReport; },
      lastTickAt: function () { return state.lastTickAt; },
    };
  } catch (error) {
    warn('model.js', error);
  }
})();
