// lab.diagnostics: figures and findings over a series of lab samples.
//   summary(samples)            per measure: how many samples had a reading,
//                               mean, p50, p95, min and max; for resident
//                               memory also the first and last reading and the
//                               growth per minute (least squares over time).
//   diagnose(samples, context)  findings, worst first: {id, severity ("alta",
//                               "media" or "info"), title, explanation,
//                               repair (a repair id of repairs.js, or null)}.
// Texts are Spanish: they are shown to the owner as they stand.
(function () {
  'use strict';
  const lab = window[Symbol.for('talvo.performance-lab')];
  if (!lab || lab.diagnostics) return;
  try {
    const num = lab.num;
    const MIB = 1024 * 1024;

    const readings = function (samples, key) {
      const out = [];
      samples.forEach(function (s) {
        const v = s ? s[key] : null;
        if (typeof v === 'number' && isFinite(v)) out.push(v);
      });
      return out;
    };

    // Nearest-rank percentile over the sorted readings.
    const percentile = function (sorted, p) {
      if (!sorted.length) return null;
      const rank = Math.max(1, Math.ceil(p / 100 * sorted.length));
      return sorted[rank - 1];
    };

    const stats = function (values, digits) {
      if (!values.length) return {count: 0, mean: null, p50: null, p95: null, min: null, max: null};
      const sorted = values.slice().sort(function (a, b) { return a - b; });
      const sum = values.reduce(function (a, b) { return a + b; }, 0);
      return {
        count: values.length,
        mean: num(sum / values.length, digits),
        p50: num(percentile(sorted, 50), digits),
        p95: num(percentile(sorted, 95), digits),
        min: num(sorted[0], digits),
        max: num(sorted[sorted.length - 1], digits),
      };
    };

    // Slope of resident memory over time, in bytes per minute.
    const growthPerMinute = function (samples) {
      const points = samples.filter(function (s) {
        return typeof s.rssBytes === 'number' && typeof s.t === 'number';
      });
      if (points.length < 10) return null;
      const n = points.length;
      const mt = points.reduce(function (a, s) { return a + s.t; }, 0) / n;
      const mr = points.reduce(function (a, s) { return a + s.rssBytes; }, 0) / n;
      let cov = 0;
      let varT = 0;
      points.forEach(function (s) {
        cov += (s.t - mt) * (s.rssBytes - mr);
        varT += (s.t - mt) * (s.t - mt);
      });
      return varT > 0 ? num(cov / varT * 60, 0) : null;
    };

    const summary = function (samples) {
      const rss = readings(samples, 'rssBytes');
      const memory = stats(rss, 0);
      memory.first = rss.length ? rss[0] : null;
      memory.last = rss.length ? rss[rss.length - 1] : null;
      memory.growthBytesPerMinute = growthPerMinute(samples);
      const fps = stats(readings(samples, 'fps'), 1);
      fps.p5 = num(percentile(readings(samples, 'fps').sort(function (a, b) { return a - b; }), 5), 1);
      return {
        cpuPercent: stats(readings(samples, 'cpuPercent'), 2),
        rssBytes: memory,
        fps: fps,
        loopDelayMs: stats(readings(samples, 'loopDelayMaxMs'), 1),
        roundTripMs: stats(readings(samples, 'roundTripMs'), 1),
        domNodes: stats(readings(samples, 'domNodes'), 0),
      };
    };

    const mib = function (bytes) { return (bytes / MIB).toFixed(1).replace('.', ',') + ' MiB'; };
    const fixed = function (value, digits) { return value.toFixed(digits).replace('.', ','); };

    // Each rule looks at the summary and returns a finding or null. The
    // thresholds are where an owner would notice the effect, not limits of
    // the application.
    const rules = [
      function (s) {
        const p95 = s.cpuPercent.p95;
        if (s.cpuPercent.count < 5 || p95 === null || p95 < 60) return null;
        return {
          id: 'cpu-alta',
          severity: p95 >= 90 ? 'alta' : 'media',
          title: 'Uso de CPU alto',
          explanation: 'En el 5 % de los segundos más cargados, TALVO Control usó al menos el ' + fixed(p95, 0) +
            ' % de un núcleo (media ' + fixed(s.cpuPercent.mean, 0) + ' %). Suele deberse a animaciones, ' +
            'efectos de desenfoque o trabajo continuo de la página.',
          repair: 'efectos-ligeros',
        };
      },
      function (s) {
        const growth = s.rssBytes.growthBytesPerMinute;
        if (growth === null || growth < 2 * MIB || s.rssBytes.count < 60) return null;
        return {
          id: 'memoria-creciente',
          severity: growth >= 10 * MIB ? 'alta' : 'media',
          title: 'La memoria no deja de crecer',
          explanation: 'La memoria residente creció unos ' + mib(growth) + ' por minuto (de ' + mib(s.rssBytes.first) +
            ' a ' + mib(s.rssBytes.last) + '). Si sigue así durante horas, apunta a datos que la página acumula sin liberar.',
          repair: null,
        };
      },
      function (s) {
        const p50 = s.fps.p50;
        if (s.fps.count < 5 || p50 === null || p50 >= 45) return null;
        return {
          id: 'fotogramas-bajos',
          severity: p50 < 25 ? 'alta' : 'media',
          title: 'Animación entrecortada',
          explanation: 'La página pintó una mediana de ' + fixed(p50, 0) + ' fotogramas por segundo (el 5 % peor, ' +
            fixed(s.fps.p5, 0) + '). Por debajo de 45 el movimiento se nota a saltos.',
          repair: 'movimiento-reducido',
        };
      },
      function (s) {
        const p95 = s.loopDelayMs.p95;
        if (s.loopDelayMs.count < 5 || p95 === null || p95 < 50) return null;
        return {
          id: 'hilo-bloqueado',
          severity: p95 >= 200 ? 'alta' : 'media',
          title: 'El hilo de la página se bloquea',
          explanation: 'En el 5 % peor de los segundos, una tarea retrasó la página ' + fixed(p95, 0) +
            ' ms (máximo ' + fixed(s.loopDelayMs.max, 0) + ' ms). Durante ese tiempo no responde a clics ni teclas.',
          repair: 'medios-ocultos-en-pausa',
        };
      },
      function (s) {
        const p95 = s.roundTripMs.p95;
        if (s.roundTripMs.count < 3 || p95 === null || p95 < 800) return null;
        return {
          id: 'red-lenta',
          severity: p95 >= 2000 ? 'alta' : 'media',
          title: 'Respuestas lentas del servicio',
          explanation: 'Las peticiones de la página tardaron ' + fixed(s.roundTripMs.p50, 0) + ' ms de mediana y ' +
            fixed(p95, 0) + ' ms en el 5 % peor. La causa está en la conexión o en el servicio, no en este equipo.',
          repair: null,
        };
      },
      function (s) {
        const first = s.domNodes.min;
        const last = s.domNodes.max;
        if (s.domNodes.count < 30 || last === null || last < 3000 || last < first * 1.5) return null;
        return {
          id: 'documento-creciente',
          severity: 'media',
          title: 'El documento crece',
          explanation: 'La página pasó de ' + first + ' a ' + last + ' elementos durante la medición. ' +
            'Cada elemento nuevo encarece el dibujo y la memoria.',
          repair: null,
        };
      },
    ];

    const order = {alta: 0, media: 1, info: 2};

    const diagnose = function (samples, context) {
      const list = Array.isArray(samples) ? samples : [];
      const findings = [];
      if (list.length < 5) {
        findings.push({
          id: 'pocas-muestras',
          severity: 'info',
          title: 'Faltan muestras',
          explanation: 'Con ' + list.length + ' muestras todavía no se puede sacar ninguna conclusión. ' +
            'Deja correr la prueba al menos unos segundos.',
          repair: null,
        });
        return findings;
      }
      const s = summary(list);
      rules.forEach(function (rule) {
        const finding = rule(s);
        if (finding) findings.push(finding);
      });
      const unobserved = context && typeof context.unobservedTicks === 'number' ? context.unobservedTicks : 0;
      if (unobserved > Math.max(2, list.length * 0.05)) {
        findings.push({
          id: 'muestras-perdidas',
          severity: 'info',
          title: 'Segundos sin muestra',
          explanation: 'Faltan ' + unobserved + ' muestras: la aplicación estuvo ocupada o la página tardó en contestar. ' +
            'Las cifras cubren solo los segundos medidos.',
          repair: null,
        });
      }
      if (!findings.length) {
        findings.push({
          id: 'sin-problemas',
          severity: 'info',
          title: 'Sin problemas a la vista',
          explanation: 'CPU, memoria, fotogramas, bloqueos y red quedaron dentro de lo normal en ' + list.length + ' muestras.',
          repair: null,
        });
      }
      return findings.sort(function (a, b) { return order[a.severity] - order[b.severity]; });
    };

    lab.diagnostics = {
      percentileBasis: 'nearest-rank over the samples with a reading of each measure',
      summary: summary,
      diagnose: diagnose,
    };
  } catch (error) {
    lab.warn('diagnostics.js', error);
  }
})();
