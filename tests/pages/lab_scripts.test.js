// The hosted page's lab scripts, run the way the application injects them:
// the four files joined into one script ("\n<text>\n;" each) in a page whose
// own scripts ran first. The page is a small fake window in a node vm context
// with a clock the test moves. Run: node --test tests/pages/
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const folder = path.join(__dirname, '../../resources/performance_lab_web');
const files = ['model.js', 'diagnostics.js', 'repairs.js', 'viewer-bridge.js'];
const labSource = files.map((f) => '\n' + fs.readFileSync(path.join(folder, f), 'utf8') + '\n;').join('');

// The keys the application accepts in a saved report, from the lab's protocol description.
const REPORT_KEYS = require('../../resources/protocol/lab.json').constants.find((c) => c.name === 'kReportKeys').value;

// The application's acceptance rules for a report delivered with an answer.
function assertValidReport(answer) {
  const report = answer.completedReport;
  assert.equal(typeof answer.reportId, 'string');
  assert.match(answer.reportId, /^[A-Za-z0-9_-]{1,100}$/);
  for (const key of Object.keys(report)) assert.ok(REPORT_KEYS.includes(key), 'unexpected key ' + key);
  assert.equal(report.schemaVersion, 1);
  assert.equal(report.product, 'TALVO');
  assert.equal(report.tool, 'TALVO AI PERFORMANCE LAB');
  assert.equal(report.reportId, answer.reportId);
  assert.ok(Array.isArray(report.samples));
  assert.ok(report.samples.length <= 660);
  assertJsonSafe(report, 'report');
}

// The answers cross to the application as JSON: no NaN, Infinity, undefined
// or functions, which JSON would silently turn into null or drop.
function assertJsonSafe(value, where) {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return;
  if (typeof value === 'number') return assert.ok(Number.isFinite(value), where);
  assert.equal(typeof value, 'object', where);
  for (const [key, item] of Object.entries(value)) assertJsonSafe(item, where + '.' + key);
}

function fakePage(pageScript) {
  const elements = [];
  const warnings = [];
  const window = {
    now: 0,
    innerWidth: 1000,
    innerHeight: 800,
    console: {warn: (...args) => warnings.push(args)},
    requestAnimationFrame: () => 1,
    cancelAnimationFrame: () => {},
    setTimeout: () => 1,
    clearTimeout: () => {},
    CustomEvent: class { constructor(type, init) { this.type = type; this.detail = init && init.detail; } },
    dispatchEvent: () => true,
    document: {
      hidden: false,
      head: {appendChild: (e) => { e.parentNode = window.document.head; elements.push(e); }},
      getElementsByTagName: () => ({length: 120}),
      querySelectorAll: () => [],
      createElement: (tag) => ({tag, attributes: {}, setAttribute(k, v) { this.attributes[k] = v; }}),
    },
  };
  window.document.head.removeChild = (e) => { elements.splice(elements.indexOf(e), 1); e.parentNode = null; };
  window.performance = {now: () => window.now};
  window.window = window;
  const context = vm.createContext(window);
  if (pageScript) vm.runInContext(pageScript, context);
  vm.runInContext(labSource, context);
  return {
    window,
    elements,
    warnings,
    bridge: () => window.TalvoLabBridge,
    // One second passes and the application ticks with its process sample.
    tick(seconds = 1, sample) {
      window.now += seconds * 1000;
      return window.TalvoLabBridge.tick(sample || {
        cpuPercent: 12.5, rssBytes: 150e6 + window.now, sampleIntervalMs: seconds * 1000, source: 'controller-process',
      });
    },
  };
}

function startRun(page, seconds) {
  page.bridge().enable(true);
  page.bridge().command({action: 'duration', seconds});
  page.bridge().command({action: 'start'});
}

test('a run ends with a valid report on the tick that reaches its length', () => {
  for (const seconds of [300, 600]) {
    const page = fakePage();
    startRun(page, seconds);
    for (let i = 1; i < seconds; i++) {
      const answer = page.tick();
      assert.equal(answer.completedReport, undefined, `tick ${i} of ${seconds}`);
      assert.equal(answer.run.state, 'running');
      assert.equal(answer.run.remainingSeconds, seconds - i);
    }
    const last = page.tick();
    assertValidReport(last);
    assert.equal(last.completedReport.samples.length, seconds);
    assert.equal(last.completedReport.sampleCount, seconds);
    assert.equal(last.completedReport.durationSeconds, seconds);
    assert.equal(last.completedReport.reason, 'completed');
    assert.equal(last.run.state, 'idle');
    assert.equal(last.lastReport.reportId, last.reportId);
    assert.equal(page.tick().completedReport, undefined, 'a report is delivered once by the ticks');
  }
});

test('the run and the live series keep the newest 660 samples', () => {
  const page = fakePage();
  page.bridge().enable(true);
  let answer;
  for (let i = 0; i < 661; i++) answer = page.tick();
  assert.equal(answer.series.kind, 'live');
  assert.equal(answer.series.points.length, 660);
  assert.equal(answer.series.points[659].t, 661);

  page.bridge().command({action: 'duration', seconds: 600});
  page.bridge().command({action: 'start'});
  // Ticks twice a second: 661 of them fit well inside the run.
  for (let i = 0; i < 661; i++) answer = page.tick(0.5);
  assert.equal(answer.run.sampleCount, 660);
  const stopped = page.bridge().command({action: 'stop'});
  assertValidReport(stopped);
  assert.equal(stopped.completedReport.samples.length, 660);
  assert.equal(stopped.completedReport.samples[0].t, 1, 'the oldest sample went first');
});

test('reports that commands and the switch complete reach the application', () => {
  const page = fakePage();
  startRun(page, 300);
  for (let i = 0; i < 10; i++) page.tick();
  const stopped = page.bridge().command({action: 'stop'});
  assertValidReport(stopped);
  assert.equal(stopped.completedReport.reason, 'stopped');
  // The application does not read a forwarded command's answer, so the
  // next tick carries the report too.
  assert.equal(page.tick().reportId, stopped.reportId);
  assert.equal(page.tick().reportId, undefined);
  // A stop with no run repeats the newest report (the code request path).
  assert.equal(page.bridge().command({action: 'stop'}).reportId, stopped.reportId);

  page.bridge().command({action: 'start'});
  page.tick();
  const restarted = page.bridge().command({action: 'start'});
  assertValidReport(restarted);
  assert.equal(restarted.completedReport.reason, 'restarted');

  page.tick();
  const off = page.bridge().enable(false);
  assertValidReport(off);
  assert.equal(off.completedReport.reason, 'disabled');
  assert.notEqual(off.reportId, restarted.reportId);
});

test('a run without samples yields no report', () => {
  const page = fakePage();
  startRun(page, 300);
  const answer = page.bridge().command({action: 'stop'});
  assert.equal(answer.completedReport, undefined);
  assert.equal(page.bridge().enable(false).completedReport, undefined);
});

test('only 300 and 600 seconds are run lengths', () => {
  const page = fakePage();
  page.bridge().enable(true);
  for (const seconds of [450, '600', null, 0, -300, 300.5]) {
    page.bridge().command({action: 'duration', seconds});
    assert.equal(page.bridge().command({action: 'diagnose'}).run.durationSeconds, 300, String(seconds));
  }
  page.bridge().command({action: 'duration', seconds: 600});
  assert.equal(page.tick().run.durationSeconds, 600);
});

test('a repair follows the findings and undo takes it back', () => {
  const page = fakePage();
  page.bridge().enable(true);
  // The fake page paints no frames at all: a low frame rate.
  for (let i = 0; i < 20; i++) page.tick();
  const diagnosed = page.bridge().command({action: 'diagnose'});
  assert.ok(diagnosed.diagnostics.items.some((f) => f.id === 'fotogramas-bajos'));
  const repaired = page.bridge().command({action: 'repair'});
  assert.deepEqual(page.elements.map((e) => e.attributes['data-talvo-lab-repair']), ['movimiento-reducido']);
  assert.ok(repaired.repairs.find((r) => r.id === 'movimiento-reducido').applied);
  page.bridge().command({action: 'repair'});
  assert.equal(page.elements.length, 1, 'a repair in force is not applied twice');
  page.bridge().command({action: 'undo'});
  assert.equal(page.elements.length, 0);
  assert.equal(page.bridge().command({action: 'undo'}).notice.text, 'No hay ninguna reparación que deshacer.');
});

test('pages with globals of their own keep them, and nothing throws into them', () => {
  const cases = [
    {name: 'page globals named like ours', page: 'var model = 1; let state = 2; const lab = 3; function warn() {}',
      check: (w) => assert.equal(vm.runInContext('model + state + lab', vm.createContext(w)), 6)},
    {name: 'a frozen bridge of its own', page: 'window.TalvoLabBridge = Object.freeze({mine: true});',
      check: (w) => assert.deepEqual(Object.keys(w.TalvoLabBridge), ['mine'])},
    {name: 'a read-only bridge value', page: 'Object.defineProperty(window, "TalvoLabBridge", {value: 7});',
      check: (w) => assert.equal(w.TalvoLabBridge, 7)},
    {name: 'no console, no frames, a broken observer',
      page: 'window.console = null; window.requestAnimationFrame = undefined;' +
        'window.PerformanceObserver = function () { throw new Error("refused"); };'},
    {name: 'a broken event constructor', page: 'window.CustomEvent = function () { throw new Error("no"); };'},
  ];
  for (const c of cases) {
    const page = fakePage(c.page);
    if (c.check) c.check(page.window);
    const bridge = page.bridge();
    if (typeof bridge !== 'object' || typeof bridge.tick !== 'function' || bridge.mine) continue;
    const inputs = [undefined, null, 'x', 42, [], {}, {cpuPercent: 'a', rssBytes: NaN, sampleIntervalMs: Infinity}];
    for (const input of inputs) {
      for (const call of ['enable', 'tick', 'command']) {
        const answer = bridge[call](input);
        assert.ok(answer && typeof answer === 'object', `${c.name}: ${call}(${String(input)})`);
        assert.equal(answer.labError, undefined, `${c.name}: ${call}(${String(input)})`);
        assertJsonSafe(answer, `${c.name}: ${call}`);
      }
    }
    startRun(page, 300);
    let answer;
    for (let i = 0; i < 300; i++) answer = page.tick(1, {cpuPercent: null, rssBytes: null, sampleIntervalMs: null});
    assertValidReport(answer);
  }
});

test('the scripts run once even if injected twice', () => {
  const page = fakePage();
  const first = page.bridge();
  vm.runInContext(labSource, vm.createContext(page.window));
  assert.equal(page.bridge(), first);
});
