// The lab page. The application calls, in this view:
//   talvoLabRender(payload)          once a second: the hosted page's tick
//                                    answer ({lab, run, series, diagnostics,
//                                    repairs, lastReport, notice}) with the
//                                    native process sample as "localProcess";
//   talvoLabNativeStatus({ok, action, error})  how saving or exporting a
//                                    report went;
//   talvoLabCodeStatus(status)       the code runner's state ({status, message},
//                                    from its script also detail, plan,
//                                    planReady and restoreReady).
// Buttons send commands with window.talvoLabCommand, which the application
// injects; each is enabled only while its command can act (controls.js).
// Whatever the application passes is shown as text, never as markup. The
// charts are drawn here on canvas from the payload alone, so a page that
// missed ticks (hidden, or just loaded) shows the whole series at the next one.
(function () {
  'use strict';
  const $ = function (id) { return document.getElementById(id); };
  const decimal = new Intl.NumberFormat('es-ES', {maximumFractionDigits: 1, minimumFractionDigits: 1});
  const whole = new Intl.NumberFormat('es-ES', {maximumFractionDigits: 0});
  const MIB = 1024 * 1024;
  const isNum = function (v) { return typeof v === 'number' && isFinite(v); };
  const fmt = function (v, f) { return isNum(v) ? f.format(v) : '–'; };
  const clock = function (seconds) {
    if (!isNum(seconds)) return '–:––';
    const s = Math.max(0, Math.ceil(seconds));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  };

  let latest = null;
  let saved = false;
  let code = null;

  // --- commands -------------------------------------------------------------
  const send = function (command, button) {
    if (typeof window.talvoLabCommand !== 'function') {
      $('aviso').textContent = 'Sin conexión con TALVO Control.';
      return;
    }
    window.talvoLabCommand(command);
    if (button) {
      button.classList.add('enviado');
      setTimeout(function () { button.classList.remove('enviado'); }, 400);
    }
  };
  const actionButtons = document.querySelectorAll('[data-action]');
  const durationButtons = document.querySelectorAll('[data-seconds]');
  actionButtons.forEach(function (button) {
    button.addEventListener('click', function () { send({action: button.dataset.action}, button); });
  });
  const refreshControls = function () {
    const can = window.TalvoLabControls.enabled({
      connected: typeof window.talvoLabCommand === 'function', payload: latest, saved: saved, code: code,
    });
    actionButtons.forEach(function (b) { b.disabled = can[b.dataset.action] !== true; });
    durationButtons.forEach(function (b) { b.disabled = can.duration !== true; });
  };
  const showDuration = function (seconds) {
    durationButtons.forEach(function (b) { b.setAttribute('aria-pressed', String(Number(b.dataset.seconds) === seconds)); });
  };
  durationButtons.forEach(function (button) {
    button.addEventListener('click', function () {
      const seconds = Number(button.dataset.seconds);
      showDuration(seconds);
      send({action: 'duration', seconds: seconds}, button);
    });
  });

  // --- charts ---------------------------------------------------------------
  const chart = function (canvas, color, format) {
    return {canvas: canvas, color: color, format: format};
  };
  const charts = {
    cpu: chart($('grafica-cpu'), '#4cc2ff', function (v) { return whole.format(v); }),
    rss: chart($('grafica-rss'), '#b18cff', function (v) { return whole.format(v); }),
  };

  // A round upper bound for the axis: 1, 2 or 5 times a power of ten.
  const niceCeil = function (value) {
    if (!(value > 0)) return 1;
    const power = Math.pow(10, Math.floor(Math.log10(value)));
    const steps = [1, 2, 2.5, 5, 10];
    for (let i = 0; i < steps.length; i++) if (steps[i] * power >= value) return steps[i] * power;
    return 10 * power;
  };

  const draw = function (c, points, domain, options) {
    const canvas = c.canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (width === 0 || height === 0) return;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const left = 36;
    const right = 8;
    const top = 8;
    const bottom = 20;
    const plotW = width - left - right;
    const plotH = height - top - bottom;
    const values = points.filter(function (p) { return isNum(p.y); });
    const peak = values.reduce(function (m, p) { return Math.max(m, p.y); }, 0);
    const low = options.floor === 'data' && values.length
      ? values.reduce(function (m, p) { return Math.min(m, p.y); }, Infinity) : 0;
    let yMax = niceCeil(Math.max(peak, options.minTop));
    let yMin = options.floor === 'data' ? Math.max(0, yMax - niceCeil(Math.max(1, (yMax - low) * 1.4))) : 0;
    if (yMin >= yMax) yMin = 0;
    const x = function (t) { return left + (t - domain[0]) / Math.max(1, domain[1] - domain[0]) * plotW; };
    const y = function (v) { return top + plotH - (v - yMin) / (yMax - yMin) * plotH; };

    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'middle';
    g.lineWidth = 1;
    const rows = plotH < 110 ? 2 : 4;
    for (let i = 0; i <= rows; i++) {
      const v = yMin + (yMax - yMin) * i / rows;
      const py = Math.round(y(v)) + 0.5;
      g.strokeStyle = i === 0 ? '#2a384b' : 'rgba(139,155,176,0.12)';
      g.beginPath();
      g.moveTo(left, py);
      g.lineTo(width - right, py);
      g.stroke();
      g.fillStyle = '#8b9bb0';
      g.textAlign = 'right';
      g.fillText(c.format(v), left - 6, py);
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let i = 0; i <= 5; i++) {
      const t = domain[0] + (domain[1] - domain[0]) * i / 5;
      g.fillText(clock(t), Math.min(width - right - 14, Math.max(left + 14, x(t))), top + plotH + 5);
    }
    if (values.length < 2) {
      g.fillStyle = '#8b9bb0';
      g.textBaseline = 'middle';
      g.fillText(options.empty, left + plotW / 2, top + plotH / 2);
      return;
    }
    const path = function () {
      g.beginPath();
      let open = false;
      points.forEach(function (p) {
        if (!isNum(p.y)) { open = false; return; }
        if (open) g.lineTo(x(p.t), y(p.y));
        else g.moveTo(x(p.t), y(p.y));
        open = true;
      });
    };
    const fill = g.createLinearGradient(0, top, 0, top + plotH);
    fill.addColorStop(0, c.color + '55');
    fill.addColorStop(1, c.color + '00');
    g.save();
    g.beginPath();
    g.rect(left, top, plotW, plotH);
    g.clip();
    path();
    g.lineTo(x(values[values.length - 1].t), top + plotH);
    g.lineTo(x(values[0].t), top + plotH);
    g.closePath();
    g.fillStyle = fill;
    g.fill();
    path();
    g.strokeStyle = c.color;
    g.lineWidth = 2;
    g.lineJoin = 'round';
    g.stroke();
    g.restore();
    const last = values[values.length - 1];
    g.fillStyle = c.color;
    g.beginPath();
    g.arc(x(last.t), y(last.y), 3.5, 0, Math.PI * 2);
    g.fill();
  };

  const drawCharts = function () {
    const series = latest && latest.series && Array.isArray(latest.series.points) ? latest.series : {kind: 'live', points: []};
    const points = series.points.filter(function (p) { return p && isNum(p.t); });
    const run = latest && latest.run;
    let domain;
    if (series.kind === 'run' && run && isNum(run.durationSeconds)) domain = [0, run.durationSeconds];
    else {
      const first = points.length ? points[0].t : 0;
      domain = [first, Math.max(first + 60, points.length ? points[points.length - 1].t : 0)];
    }
    const empty = 'Esperando muestras…';
    draw(charts.cpu, points.map(function (p) { return {t: p.t, y: p.cpuPercent}; }), domain, {minTop: 10, empty: empty});
    draw(charts.rss, points.map(function (p) { return {t: p.t, y: isNum(p.rssBytes) ? p.rssBytes / MIB : null}; }),
      domain, {minTop: 64, floor: 'data', empty: empty});
  };
  window.addEventListener('resize', drawCharts);

  // --- panels ---------------------------------------------------------------
  const seriesStats = function (points, key, scale) {
    const v = points.map(function (p) { return p[key]; }).filter(isNum).map(function (n) { return n / scale; });
    if (!v.length) return null;
    const sorted = v.slice().sort(function (a, b) { return a - b; });
    return {
      mean: v.reduce(function (a, b) { return a + b; }, 0) / v.length,
      p95: sorted[Math.max(0, Math.ceil(0.95 * sorted.length) - 1)],
      min: sorted[0],
      max: sorted[sorted.length - 1],
      first: v[0],
      last: v[v.length - 1],
    };
  };

  const showRun = function (payload) {
    const run = payload.run || {state: 'idle'};
    const pill = $('estado-pildora');
    if (payload.labError) {
      pill.dataset.state = 'error';
      pill.textContent = 'Error en la página';
    } else if (run.state === 'running') {
      pill.dataset.state = 'running';
      pill.textContent = 'Prueba en curso';
    } else {
      pill.dataset.state = 'live';
      pill.textContent = 'En vivo';
    }
    if (isNum(run.durationSeconds)) showDuration(run.durationSeconds);
    if (run.state === 'running') {
      $('tiempo-restante').textContent = clock(run.remainingSeconds);
      $('tiempo-etiqueta').textContent = 'de ' + clock(run.durationSeconds) + ' · ' + fmt(run.sampleCount, whole) + ' muestras';
      $('progreso-barra').style.width = Math.min(100, 100 * run.elapsedSeconds / run.durationSeconds) + '%';
    } else {
      $('tiempo-restante').textContent = clock(run.durationSeconds);
      $('tiempo-etiqueta').textContent = 'Sin prueba en curso';
      $('progreso-barra').style.width = '0';
    }
  };

  const showMeasures = function (payload) {
    const sample = payload.localProcess || {};
    const points = payload.series && Array.isArray(payload.series.points) ? payload.series.points : [];
    const lastPoint = points.length ? points[points.length - 1] : {};
    $('cpu-actual').textContent = fmt(sample.cpuPercent, decimal);
    $('rss-actual').textContent = isNum(sample.rssBytes) ? whole.format(sample.rssBytes / MIB) : '–';
    $('intervalo').textContent = fmt(sample.sampleIntervalMs, whole);
    $('fps').textContent = fmt(lastPoint.fps, whole);
    $('retardo').textContent = fmt(lastPoint.loopDelayMaxMs, whole);
    const cpu = seriesStats(points, 'cpuPercent', 1);
    $('cpu-media').textContent = 'Media ' + (cpu ? decimal.format(cpu.mean) + ' %' : '–');
    $('cpu-p95').textContent = 'p95 ' + (cpu ? decimal.format(cpu.p95) + ' %' : '–');
    $('cpu-max').textContent = 'Máx. ' + (cpu ? decimal.format(cpu.max) + ' %' : '–');
    const rss = seriesStats(points, 'rssBytes', MIB);
    $('rss-min').textContent = 'Mín. ' + (rss ? whole.format(rss.min) + ' MiB' : '–');
    $('rss-max').textContent = 'Máx. ' + (rss ? whole.format(rss.max) + ' MiB' : '–');
    const change = rss ? rss.last - rss.first : null;
    $('rss-crecimiento').textContent = 'Variación ' + (isNum(change) ? (change >= 0 ? '+' : '') + decimal.format(change) + ' MiB' : '–');
    const repairs = Array.isArray(payload.repairs) ? payload.repairs.filter(function (r) { return r && r.applied; }) : [];
    $('reparaciones').textContent = String(repairs.length);
    $('reparaciones').title = repairs.map(function (r) { return r.title; }).join('\n');
  };

  const element = function (tag, text, attrs) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    return e;
  };

  const basisText = {run: 'sobre la prueba en curso', live: 'sobre la medición en vivo', report: 'del último informe'};

  const showDiagnostics = function (payload) {
    const d = payload.diagnostics;
    const list = $('hallazgos');
    if (!d || !Array.isArray(d.items)) return;
    $('diagnostico-base').textContent = (basisText[d.basis] || '') + (isNum(d.sampleCount) ? ' · ' + d.sampleCount + ' muestras' : '');
    list.replaceChildren.apply(list, d.items.map(function (f) {
      const item = element('li', undefined, {'data-severity': String(f.severity)});
      item.append(element('strong', String(f.title)), element('p', String(f.explanation)));
      return item;
    }));
  };

  const reasonText = {completed: 'completada', stopped: 'detenida', restarted: 'reiniciada', disabled: 'laboratorio desactivado'};

  const showReport = function (payload) {
    const r = payload.lastReport;
    if (!r) return;
    const s = r.summary || {};
    const cpu = s.cpuPercent || {};
    const rss = s.rssBytes || {};
    const fps = s.fps || {};
    const when = typeof r.createdAtUtc === 'string' ? new Date(r.createdAtUtc) : null;
    const rows = [
      ['Fecha', when && !isNaN(when) ? when.toLocaleString('es-ES', {dateStyle: 'short', timeStyle: 'medium'}) : '–'],
      ['Prueba', clock(r.elapsedSeconds) + ' de ' + clock(r.durationSeconds) + ' · ' + (reasonText[r.reason] || '–')],
      ['Muestras', fmt(r.sampleCount, whole) + (r.unobservedTicks ? ' (' + r.unobservedTicks + ' sin medir)' : '')],
      ['CPU media / p95', fmt(cpu.mean, decimal) + ' % / ' + fmt(cpu.p95, decimal) + ' %'],
      ['Memoria máx.', isNum(rss.max) ? whole.format(rss.max / MIB) + ' MiB' : '–'],
      ['Tendencia memoria', isNum(rss.growthBytesPerMinute) ? decimal.format(rss.growthBytesPerMinute / MIB) + ' MiB/min' : '–'],
      ['Fotogramas p50', fmt(fps.p50, whole)],
      ['Hallazgos', Array.isArray(r.diagnostics) ? String(r.diagnostics.filter(function (f) { return f.severity !== 'info'; }).length) : '–'],
      ['Identificador', String(r.reportId)],
    ];
    const dl = $('informe');
    dl.replaceChildren();
    rows.forEach(function (row) { dl.append(element('dt', row[0]), element('dd', row[1], {title: row[1]})); });
  };

  // --- entry points from the application --------------------------------------
  window.talvoLabRender = function (payload) {
    if (!payload || typeof payload !== 'object') return;
    latest = payload;
    showRun(payload);
    showMeasures(payload);
    showDiagnostics(payload);
    showReport(payload);
    const notice = payload.labError ? 'La página del laboratorio falló: ' + payload.labError
      : payload.notice && payload.notice.text ? payload.notice.text : '';
    $('aviso').textContent = notice;
    drawCharts();
    refreshControls();
  };

  window.talvoLabNativeStatus = function (status) {
    if (!status || typeof status !== 'object') return;
    const line = $('estado-nativo');
    const time = new Date().toLocaleTimeString('es-ES');
    let text;
    if (status.ok === true) text = status.action === 'export' ? 'Informe exportado.' : 'Informe guardado en este equipo.';
    else text = String(status.error || 'No se pudo completar la acción.');
    line.dataset.ok = String(status.ok === true);
    line.textContent = time + ' · ' + text;
    if (status.ok === true && status.action === 'save') {
      saved = true;
      refreshControls();
    }
  };

  const codeStates = {
    unavailable: 'No disponible', idle: 'En espera', preparing: 'Preparando', analyzing: 'Analizando',
    ready: 'Plan listo', applied: 'Aplicado', restored: 'Restaurado', error: 'Error',
  };
  const PLAN_LINES = 12;

  window.talvoLabCodeStatus = function (status) {
    if (!status || typeof status !== 'object' || Array.isArray(status)) return;
    code = status;
    const state = typeof status.status === 'string' ? status.status : '';
    const label = $('codigo-etiqueta');
    label.dataset.status = state;
    label.textContent = codeStates[state] || state || 'Sin estado';
    const message = typeof status.message === 'string' ? status.message : '';
    const detail = typeof status.detail === 'string' && status.detail ? ' (' + status.detail + ')' : '';
    $('estado-codigo').textContent = message + detail;
    $('estado-codigo').title = message + detail;
    const lines = Array.isArray(status.plan) ? status.plan.filter(function (l) { return typeof l === 'string'; }) : [];
    const shown = lines.slice(0, PLAN_LINES).map(function (l) { return element('li', l, {title: l}); });
    if (lines.length > PLAN_LINES || status.planTruncated === true) shown.push(element('li', '…', {class: 'mas'}));
    const list = $('codigo-plan');
    list.replaceChildren.apply(list, shown);
    list.hidden = shown.length === 0;
    refreshControls();
  };

  drawCharts();
  refreshControls();
})();
