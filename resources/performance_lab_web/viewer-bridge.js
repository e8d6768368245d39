// window.TalvoLabBridge: what the application calls in the hosted page while
// the performance lab is on.
//   enable(on)    switches the page's measuring on or off and announces it as
//                 the window event "talvo:lab-enable" ({enabled}).
//   tick(sample)  takes the application's once-a-second process sample
//                 ({cpuPercent, rssBytes, sampleIntervalMs, source}) with what
//                 the page measured itself since the last tick.
//   command(cmd)  {action: "start" | "stop" | "duration" (with seconds 300 or
//                 600) | "diagnose" | "repair" | "undo"}.
// Each answers the view for the lab page: {lab, run, series, diagnostics,
// repairs, lastReport, notice}. An answer that ends a run (the run reached its
// length, was stopped, restarted or the lab was switched off) also carries
// "completedReport" and "reportId"; a "stop" with no run going repeats the
// newest report, so a stop always yields the latest one there is. Nothing is
// thrown to the caller: a failure answers {labError}. A page that brings its
// own TalvoLabBridge keeps it.
(function () {
  'use strict';
  const lab = window[Symbol.for('talvo.performance-lab')];
  if (!lab) return;
  try {
    if (window.TalvoLabBridge !== undefined) return;
    const model = lab.model;
    const probes = lab.probes;
    if (!model || !probes) return;
    const num = lab.num;
    const diagnostics = lab.diagnostics || null;
    const repairs = lab.repairs || null;
    const DIAGNOSE_EVERY_TICKS = 10;

    let notice = null;
    // A report that a command completed. The application reads no answer of a
    // forwarded command (only the stop before a code request), so the next
    // tick carries it as well; the application keeps one copy per id.
    let outbox = null;
    let findings = null;
    let ticksSinceDiagnosis = 0;

    const say = function (text) { notice = {text: text, atUtc: lab.clock.iso()}; };

    const basisSamples = function () {
      const run = model.runSamples();
      return run.length ? {basis: 'run', samples: run} : {basis: 'live', samples: model.liveSamples()};
    };

    const diagnoseNow = function () {
      ticksSinceDiagnosis = 0;
      if (!diagnostics) return;
      const basis = basisSamples();
      findings = {
        basis: basis.basis,
        sampleCount: basis.samples.length,
        updatedAtUtc: lab.clock.iso(),
        items: diagnostics.diagnose(basis.samples, {unobservedTicks: basis.basis === 'run' ? model.unobservedTicks() : 0}),
      };
    };

    const reportSummary = function (report) {
      if (!report) return null;
      return {
        reportId: report.reportId,
        createdAtUtc: report.createdAtUtc,
        reason: report.reason,
        durationSeconds: report.durationSeconds,
        elapsedSeconds: report.elapsedSeconds,
        sampleCount: report.sampleCount,
        unobservedTicks: report.unobservedTicks,
        summary: report.summary,
        diagnostics: report.diagnostics,
      };
    };

    // The chart series: the run's samples while one is going, otherwise the
    // live samples since the lab was switched on; only what the charts draw.
    const series = function () {
      const run = model.runSamples();
      const points = run.length ? run : model.liveSamples();
      return {
        kind: run.length ? 'run' : 'live',
        points: points.map(function (p) {
          return {t: p.t, cpuPercent: p.cpuPercent, rssBytes: p.rssBytes, fps: p.fps, loopDelayMaxMs: p.loopDelayMaxMs};
        }),
      };
    };

    const view = function (report) {
      const answer = {
        lab: {enabled: model.enabled(), version: 1},
        run: model.runStatus(),
        series: series(),
        diagnostics: findings,
        repairs: repairs ? repairs.catalog() : [],
        lastReport: reportSummary(model.lastReport()),
        notice: notice,
        lastTickAtUtc: model.lastTickAt(),
      };
      if (report) {
        answer.completedReport = report;
        answer.reportId = report.reportId;
        findings = {
          basis: 'report',
          sampleCount: report.sampleCount,
          updatedAtUtc: report.createdAtUtc,
          items: report.diagnostics,
        };
        answer.diagnostics = findings;
      }
      return answer;
    };

    const reasonText = {
      completed: 'Prueba completada. Informe listo.',
      stopped: 'Prueba detenida. Informe listo.',
      restarted: 'La prueba anterior se cerró con su informe; empieza una nueva.',
      disabled: 'Laboratorio desactivado. La prueba en curso se cerró con su informe.',
    };

    // Every entry point answers something JSON can carry, never a throw.
    const guarded = function (name, body) {
      return function (argument) {
        try {
          return body(argument);
        } catch (error) {
          lab.warn(name, error);
          return {labError: String(error && error.message ? error.message : error)};
        }
      };
    };

    const enable = function (on) {
      let report = model.setEnabled(on === true);
      if (report) say(reasonText[report.reason]);
      else report = outbox;
      outbox = null;
      try {
        window.dispatchEvent(new window.CustomEvent('talvo:lab-enable', {detail: {enabled: on === true}}));
      } catch (error) {
        lab.warn('talvo:lab-enable', error);
      }
      return view(report);
    };

    // Ticks come only while the lab is on, so a tick also switches the page's
    // measuring on (a page loaded mid-run may not have seen enable yet).
    const tick = function (sample) {
      if (!model.enabled()) model.setEnabled(true);
      let report = model.record(sample, probes.take());
      if (report) say(reasonText[report.reason]);
      else report = outbox;
      outbox = null;
      ticksSinceDiagnosis += 1;
      if (!report && (findings === null || ticksSinceDiagnosis >= DIAGNOSE_EVERY_TICKS)) diagnoseNow();
      return view(report);
    };

    const command = function (cmd) {
      const action = cmd !== null && typeof cmd === 'object' ? cmd.action : null;
      let report = null;
      if (action === 'start') {
        if (!model.enabled()) {
          say('El laboratorio está desactivado.');
        } else {
          report = model.start();
          if (report) outbox = report;
          findings = null;
          say('Prueba en marcha: ' + model.runStatus().durationSeconds + ' s.');
        }
      } else if (action === 'stop') {
        report = model.stop();
        if (report) {
          outbox = report;
          say(reasonText.stopped);
        } else {
          report = model.lastReport();
          say('No hay ninguna prueba en marcha.');
        }
      } else if (action === 'duration') {
        const seconds = num(cmd.seconds);
        if (model.setDuration(seconds)) {
          say(model.runStatus().state === 'running'
            ? 'La próxima prueba durará ' + seconds + ' s.' : 'Duración de la prueba: ' + seconds + ' s.');
        }
      } else if (action === 'diagnose') {
        diagnoseNow();
        say(diagnostics ? 'Diagnóstico actualizado.' : 'El diagnóstico no está disponible.');
      } else if (action === 'repair') {
        if (!repairs || !diagnostics) {
          say('Las reparaciones no están disponibles.');
        } else {
          diagnoseNow();
          const wanted = findings.items.map(function (f) { return f.repair; }).filter(Boolean);
          const applied = repairs.apply(wanted);
          say(applied.length ? 'Reparaciones aplicadas: ' + applied.length + '. Mide de nuevo para comprobar el efecto.'
            : wanted.length ? 'Las reparaciones indicadas ya están aplicadas.'
              : 'Ningún hallazgo tiene una reparación automática.');
        }
      } else if (action === 'undo') {
        const withdrawn = repairs ? repairs.undo() : [];
        say(withdrawn.length ? 'Reparación deshecha.' : 'No hay ninguna reparación que deshacer.');
      }
      return view(report);
    };

    window.TalvoLabBridge = Object.freeze({
      enable: guarded('enable', enable),
      tick: guarded('tick', tick),
      command: guarded('command', command),
    });
  } catch (error) {
    lab.warn('viewer-bridge.js', error);
  }
})();
