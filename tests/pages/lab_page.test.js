// The lab page's controls (controls.js and lab.js): which commands can act,
// and that the page applies that to its buttons and shows what the
// application passes as text. lab.js runs against a small fake document built
// from index.html's elements. Run: node --test tests/pages/
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const folder = path.join(__dirname, '../../resources/performance_lab_web');
const read = (name) => fs.readFileSync(path.join(folder, name), 'utf8');
const html = read('index.html');
const CONTROLS = ['start', 'stop', 'duration', 'diagnose', 'repair', 'undo', 'export', 'disable',
  'ai-prepare', 'ai-apply', 'ai-restore'];

function controls() {
  const window = {};
  window.window = window;
  vm.runInContext(read('controls.js'), vm.createContext(window));
  return window.TalvoLabControls;
}

const idle = {run: {state: 'idle', durationSeconds: 300}, diagnostics: {items: []},
  repairs: [{id: 'movimiento-reducido', applied: false}, {id: 'efectos-ligeros', applied: false}], lastReport: null};
const running = (sampleCount) => ({...idle, run: {state: 'running', durationSeconds: 300, sampleCount}});
const reported = {...idle, lastReport: {reportId: 'r-1'}};
const forwarded = ['start', 'duration', 'diagnose', 'disable'];

test('each control is enabled only while its command can act', () => {
  const cases = [
    {why: 'outside the application nothing can be sent', view: {connected: false, payload: reported, saved: true,
      code: {status: 'ready', planReady: true}}, on: []},
    {why: 'before the hosted page answers only disable works', view: {connected: true, payload: null}, on: ['disable']},
    {why: 'a saved report can be exported while the hosted page is away',
      view: {connected: true, payload: null, saved: true, code: {status: 'idle'}}, on: ['disable', 'export']},
    {why: 'no run, no report', view: {connected: true, payload: idle, code: {status: 'idle'}}, on: forwarded},
    {why: 'a run without samples has nothing to analyse', view: {connected: true, payload: running(0), code: {status: 'idle'}},
      on: ['stop', 'duration', 'diagnose', 'disable']},
    {why: 'a run with samples is stopped into a report for the analysis',
      view: {connected: true, payload: running(12), code: {status: 'idle'}},
      on: ['stop', 'duration', 'diagnose', 'disable', 'ai-prepare']},
    {why: 'a report, the runner idle', view: {connected: true, payload: reported, code: {status: 'idle'}},
      on: [...forwarded, 'export', 'ai-prepare']},
    {why: 'the runner unavailable (installer build)',
      view: {connected: true, payload: reported, code: {status: 'unavailable', planReady: true, restoreReady: true}},
      on: [...forwarded, 'export']},
    {why: 'the runner status not known yet', view: {connected: true, payload: reported, code: null},
      on: [...forwarded, 'export']},
    {why: 'preparing: every code request is dropped',
      view: {connected: true, payload: reported, code: {status: 'preparing'}}, on: [...forwarded, 'export']},
    {why: 'analyzing with a plan and a backup still on disk',
      view: {connected: true, payload: reported, code: {status: 'analyzing', planReady: true, restoreReady: true}},
      on: [...forwarded, 'export']},
    {why: 'a plan is ready', view: {connected: true, payload: reported, code: {status: 'ready', planReady: true}},
      on: [...forwarded, 'export', 'ai-prepare', 'ai-apply']},
    {why: 'applied: only the backup can follow',
      view: {connected: true, payload: reported, code: {status: 'applied', planReady: false, restoreReady: true}},
      on: [...forwarded, 'export', 'ai-prepare', 'ai-restore']},
    {why: 'a failed run keeps the flags of the script status',
      view: {connected: true, payload: reported, code: {status: 'error', restoreReady: true}},
      on: [...forwarded, 'export', 'ai-prepare', 'ai-restore']},
    {why: 'flags must be true, not truthy',
      view: {connected: true, payload: reported, code: {status: 'ready', planReady: 'true', restoreReady: 1}},
      on: [...forwarded, 'export', 'ai-prepare']},
    {why: 'a finding with a repair not in force',
      view: {connected: true, payload: {...idle, diagnostics: {items: [{repair: 'movimiento-reducido'}]}}},
      on: [...forwarded, 'repair']},
    {why: 'its repair already in force: undo instead',
      view: {connected: true, payload: {...idle, diagnostics: {items: [{repair: 'movimiento-reducido'}]},
        repairs: [{id: 'movimiento-reducido', applied: true}]}}, on: [...forwarded, 'undo']},
    {why: 'findings without a known repair', view: {connected: true,
      payload: {...idle, diagnostics: {items: [{repair: null}, {repair: 'otra'}, null]}}}, on: forwarded},
  ];
  const {enabled} = controls();
  for (const c of cases) {
    const expected = Object.fromEntries(CONTROLS.map((k) => [k, c.on.includes(k)]));
    assert.deepEqual({...enabled(c.view)}, expected, c.why);
  }
});

// A fake document with index.html's elements that have an id or a command.
function labPage() {
  const posted = [];
  const markup = [];
  const make = (tag, attributes = {}) => {
    const e = {
      tag, attributes, dataset: {}, style: {}, children: [], listeners: {}, textContent: '', title: '',
      hidden: 'hidden' in attributes, disabled: false, clientWidth: 0, clientHeight: 0,
      classList: {add() {}, remove() {}},
      setAttribute(k, v) { this.attributes[k] = String(v); },
      addEventListener(type, f) { (this.listeners[type] ||= []).push(f); },
      replaceChildren(...kids) { this.children = kids; },
      append(...kids) { this.children.push(...kids); },
      click() { if (!this.disabled) (this.listeners.click || []).forEach((f) => f()); },
    };
    Object.defineProperty(e, 'innerHTML', {set(v) { markup.push(v); }, get() { return ''; }});
    for (const [k, v] of Object.entries(attributes)) {
      if (k.startsWith('data-')) e.dataset[k.slice(5).replace(/-(\w)/g, (_, ch) => ch.toUpperCase())] = v;
    }
    return e;
  };
  const byId = {};
  const buttons = [];
  for (const [, tag, text] of html.matchAll(/<(\w+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*>/g)) {
    const attributes = Object.fromEntries([...text.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map((m) => [m[1], m[2] ?? '']));
    if (!attributes.id && !attributes['data-action'] && !attributes['data-seconds']) continue;
    const e = make(tag, attributes);
    if (attributes.id) byId[attributes.id] = e;
    if (tag === 'button') buttons.push(e);
  }
  const window = {
    devicePixelRatio: 1,
    setTimeout: () => 1,
    addEventListener() {},
    talvoLabCommand: (command) => posted.push(JSON.parse(JSON.stringify(command))),
    document: {
      getElementById: (id) => byId[id] || null,
      createElement: (tag) => make(tag),
      querySelectorAll: (selector) => {
        const key = {'[data-action]': 'action', '[data-seconds]': 'seconds'}[selector];
        assert.ok(key, 'unexpected selector ' + selector);
        return buttons.filter((b) => b.dataset[key] !== undefined);
      },
    },
  };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(read('controls.js'), context);
  vm.runInContext(read('lab.js'), context);
  const button = (action) => buttons.find((b) => (b.dataset.action || 'duration-' + b.dataset.seconds) === action);
  return {window, byId, buttons, button, posted, markup};
}

test('the page has a control for every command and sends it when clicked', () => {
  const page = labPage();
  const names = page.buttons.map((b) => b.dataset.action || 'duration-' + b.dataset.seconds).sort();
  assert.deepEqual(names, ['ai-apply', 'ai-prepare', 'ai-restore', 'diagnose', 'disable', 'duration-300',
    'duration-600', 'export', 'repair', 'start', 'stop', 'undo']);
  for (const b of page.buttons) assert.match(b.attributes.type, /^button$/);

  page.button('start').click();
  assert.deepEqual(page.posted, [], 'disabled until the hosted page answers');
  page.window.talvoLabRender(running(30));
  page.window.talvoLabCodeStatus({status: 'ready', message: 'Plan listo', planReady: true});
  for (const name of ['stop', 'duration-600', 'ai-prepare', 'ai-apply', 'start', 'ai-restore']) page.button(name).click();
  assert.deepEqual(page.posted, [{action: 'stop'}, {action: 'duration', seconds: 600}, {action: 'ai-prepare'},
    {action: 'ai-apply'}]);
});

test('the buttons follow every status the application passes', () => {
  const page = labPage();
  const disabled = () => Object.fromEntries(page.buttons.map((b) => [b.dataset.action || 'duration-' + b.dataset.seconds, b.disabled]));
  assert.ok(Object.values(disabled()).every((d, i) => d === (page.buttons[i].dataset.action !== 'disable')));
  page.window.talvoLabRender(idle);
  assert.equal(disabled().export, true);
  page.window.talvoLabNativeStatus({ok: true, action: 'save', error: ''});
  assert.equal(disabled().export, false, 'a saved report can be exported');
  page.window.talvoLabCodeStatus({status: 'idle', message: 'x'});
  assert.equal(disabled()['ai-prepare'], false);
  page.window.talvoLabCodeStatus({status: 'preparing', message: 'x'});
  assert.equal(disabled()['ai-prepare'], true);
  page.window.talvoLabCodeStatus({status: 'applied', message: 'x', restoreReady: true});
  assert.deepEqual([disabled()['ai-apply'], disabled()['ai-restore']], [true, false]);
});

test('the runner status is shown as text, whatever it holds', () => {
  const page = labPage();
  const evil = '<img src=x onerror="window.hit=1">';
  page.window.talvoLabCodeStatus({status: 'error', message: evil, detail: '<b>d</b>', plan: [evil, 7, 'b'],
    planTruncated: true});
  assert.equal(page.byId['estado-codigo'].textContent, evil + ' (<b>d</b>)');
  assert.equal(page.byId['codigo-etiqueta'].textContent, 'Error');
  const plan = page.byId['codigo-plan'];
  assert.deepEqual(plan.children.map((li) => li.textContent), [evil, 'b', '…']);
  assert.equal(plan.hidden, false);
  assert.deepEqual(page.markup, [], 'no markup is ever assigned');

  page.window.talvoLabCodeStatus({status: 'nuevo-estado', message: 'm'});
  assert.equal(page.byId['codigo-etiqueta'].textContent, 'nuevo-estado', 'an unknown status shows as it is');
  assert.equal(plan.hidden, true);
  for (const bad of [null, 'ready', 42, ['ready']]) {
    page.window.talvoLabCodeStatus(bad);
    assert.equal(page.byId['estado-codigo'].textContent, 'm', String(bad));
  }
});
