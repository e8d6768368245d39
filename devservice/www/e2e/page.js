// Test hooks, served only when the service runs with --e2e. Every frame that
// loads the page reports what it sees (POST /e2e/report); the main frame also
// carries out the commands that a test queues (POST /e2e/commands) and reports
// each outcome as {kind: "done", id, ...}.
(function () {
  'use strict';
  const pageId = typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : String(Math.random()).slice(2);
  const frame = window === window.top ? 'main' : 'child';

  const report = function (kind, fields) {
    const body = Object.assign({}, fields, {kind: kind, page: pageId, frame: frame, href: location.href});
    return fetch('/e2e/report', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(function (error) { console.warn('TALVO e2e: informe no enviado', kind, error); });
  };

  const globalNames = [
    'talvoNativeFiles', 'talvoFileBridgeVersion', 'talvoAppVersion', 'talvoReleaseLabel',
    'talvoPerformanceLabRequiresOwner', 'talvoPerformanceLabAvailable', 'talvoPerformanceLabInitialEnabled',
  ];
  const globals = {};
  globalNames.forEach(function (name) { globals[name] = window[name] === undefined ? null : window[name]; });
  report('loaded', {title: document.title, globals: globals});
  window.addEventListener('talvo:native-ui', function (event) { report('initialize', event.detail); });
  window.addEventListener('talvo:lab-enable', function (event) { report('lab-enable', event.detail); });

  if (frame !== 'main') return;

  // Each change of the page's visibility is reported. Each viewport size the
  // page is given is noted, at its resize event or at a test's ask for the
  // view "window" (the size may change before its event comes), and kept
  // until that ask.
  document.addEventListener('visibilitychange', function () {
    report('visibility', {state: document.visibilityState});
  });
  let sizesSeen = [];
  let lastSize = null;
  const noteSize = function () {
    const size = {width: window.innerWidth, height: window.innerHeight};
    if (lastSize && lastSize.width === size.width && lastSize.height === size.height) return;
    lastSize = size;
    sizesSeen.push(size);
  };
  window.addEventListener('resize', noteSize);

  const area = document.getElementById('pruebas');
  const showArea = function () {
    area.hidden = false;
    area.replaceChildren();
  };
  const rectOf = function (element) {
    const r = element.getBoundingClientRect();
    return {x: r.left, y: r.top, width: r.width, height: r.height};
  };

  // A link that fills one half of the viewport, so that a test can click it at
  // a known place. The page reports the click, and again a little later if it
  // is still there.
  const halfLink = function (href, name, top) {
    const link = document.createElement('a');
    link.href = href;
    link.textContent = name;
    link.style.cssText = 'position:fixed;left:0;right:0;height:50vh;display:flex;align-items:center;' +
      'justify-content:center;z-index:10;font-size:20px;color:#fff;text-decoration:none;' +
      (top ? 'top:0;background:#6a2c91;' : 'bottom:0;background:#1f6f43;');
    link.addEventListener('click', function () {
      report('clicked', {link: name});
      setTimeout(function () { report('still-here', {link: name}); }, 500);
    });
    area.appendChild(link);
    return link;
  };

  const describeFrame = function (iframe) {
    try {
      return {href: iframe.contentWindow.location.href, title: iframe.contentWindow.document.title};
    } catch (error) {
      return {href: null, error: String(error)};
    }
  };

  const views = {
    viewport: function () {
      return {viewport: {width: window.innerWidth, height: window.innerHeight}};
    },
    // The viewport, the screen, the visibility, and the viewport sizes given
    // since the last time this view was asked for, in order.
    window: function () {
      noteSize();
      const seen = sizesSeen;
      sizesSeen = [];
      return {viewport: {width: window.innerWidth, height: window.innerHeight},
        screen: {width: window.screen.width, height: window.screen.height},
        visibility: document.visibilityState, seen: seen};
    },
    links: function () {
      showArea();
      const other = halfLink('https://example.invalid/', 'otro', true);
      const same = halfLink('/ayuda', 'ayuda', false);
      return {viewport: {width: window.innerWidth, height: window.innerHeight},
        links: {otro: rectOf(other), ayuda: rectOf(same)}};
    },
    // Two links that ask for a new window: the service host on another port,
    // and the service host itself.
    'blank-links': function () {
      showArea();
      const port = halfLink('https://localhost:8443/ayuda', 'puerto', true);
      const same = halfLink('/ayuda?nueva=1', 'nueva', false);
      port.target = '_blank';
      same.target = '_blank';
      return {viewport: {width: window.innerWidth, height: window.innerHeight},
        links: {puerto: rectOf(port), nueva: rectOf(same)}};
    },
    // One frame that points at the home URL (it must never load), and one empty
    // same-origin frame whose own script posts the command's probe.
    iframes: function (cmd) {
      showArea();
      const home = document.createElement('iframe');
      home.src = '/trial/1.1.1/preview?marco=inicio';
      const blank = document.createElement('iframe');
      area.append(home, blank);
      const probe = new blank.contentWindow.Function('body',
        'const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.talvoMac;' +
        'if (bridge) bridge.postMessage(body);' +
        'return {bridge: Boolean(bridge), href: location.href, isTop: window === window.top};');
      const blankFrame = probe(cmd.probe);
      return new Promise(function (resolve) {
        let settled = false;
        const finish = function () {
          if (settled) return;
          settled = true;
          resolve({homeFrame: describeFrame(home), blankFrame: blankFrame});
        };
        home.addEventListener('load', finish);
        setTimeout(finish, 3000);
      });
    },
    // Two file inputs stacked, each filling half of the viewport: one in the
    // page itself (it asks for several files) and one in a same-origin frame.
    // (A frame of another origin shows nothing here: sub-frame documents are
    // refused.) A click on an input is reported as {kind: "file-input-click",
    // where}, what it is given as {kind: "file-input", where, files}.
    'file-inputs': function () {
      showArea();
      const half = function (element, index) {
        element.style.cssText = 'position:fixed;left:0;width:100vw;height:50vh;border:0;margin:0;z-index:10;' +
          'top:' + (index * 50) + 'vh;background:' + ['#6a2c91', '#1f6f43'][index];
        area.appendChild(element);
        return element;
      };
      const inputStyle = 'width:100%;height:100%;font-size:24px;';
      const watch = function (input, where) {
        input.type = 'file';
        input.style.cssText = inputStyle;
        input.addEventListener('click', function () { report('file-input-click', {where: where}); });
        input.addEventListener('change', function () {
          report('file-input', {where: where, files: Array.from(input.files, function (f) {
            return {name: f.name, size: f.size};
          })});
        });
        return input;
      };
      const holder = half(document.createElement('div'), 0);
      const main = watch(document.createElement('input'), 'main');
      main.multiple = true;
      holder.appendChild(main);
      const same = half(document.createElement('iframe'), 1);
      same.contentDocument.body.style.margin = '0';
      same.contentDocument.body.appendChild(watch(same.contentDocument.createElement('input'), 'same-origin'));
      return {viewport: {width: window.innerWidth, height: window.innerHeight},
        inputs: {main: rectOf(holder), 'same-origin': rectOf(same)}};
    },
    // An empty same-origin frame that has the focus and whose own script,
    // once the frame loses it, opens the chooser of a file input attached to
    // no document, as cmd.open says: "click" (its click()) or "enter" (a
    // dispatched Enter key press). The frame reports {kind:
    // "detached-input", open, step} with step "opened", then "cancelled" or
    // "files" (with the names) as the input is answered. A cover fills the
    // rest of the viewport, for a click outside the frame.
    'detached-input': function (cmd) {
      const opens = {
        click: 'input.click();',
        enter: 'input.dispatchEvent(new KeyboardEvent("keypress", {key: "Enter", keyCode: 13, charCode: 13}));',
      };
      showArea();
      const cover = document.createElement('div');
      cover.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:10;background:#6a2c91;';
      const frame = document.createElement('iframe');
      frame.style.cssText = 'position:fixed;left:0;top:0;width:20px;height:20px;border:0;z-index:11;';
      area.append(cover, frame);
      new frame.contentWindow.Function('report', 'open',
        'window.addEventListener("blur", function () {' +
        '  const input = document.createElement("input");' +
        '  input.type = "file";' +
        '  input.addEventListener("cancel", function () {' +
        '    report("detached-input", {open: open, step: "cancelled"});' +
        '  });' +
        '  input.addEventListener("change", function () {' +
        '    const names = Array.from(input.files, function (f) { return f.name; });' +
        '    report("detached-input", {open: open, step: "files", files: names});' +
        '  });' +
        opens[cmd.open] +
        '  report("detached-input", {open: open, step: "opened"});' +
        '}, {once: true});')(report, cmd.open);
      frame.contentWindow.focus();
      return {viewport: {width: window.innerWidth, height: window.innerHeight}, cover: rectOf(cover),
        frameFocused: document.activeElement === frame};
    },
    // A cover over the whole viewport, for a click on the page itself, and a
    // leave prompt: the page asks to stay whenever it is left.
    'leave-prompt': function () {
      showArea();
      const cover = document.createElement('div');
      cover.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:10;background:#1f6f43;';
      area.appendChild(cover);
      window.addEventListener('beforeunload', function (event) {
        event.preventDefault();
        event.returnValue = 'Quédate';
        report('leave-prompt', {});
      });
      return {viewport: {width: window.innerWidth, height: window.innerHeight}, cover: rectOf(cover)};
    },
  };

  const actions = {
    // The page's own dialogs: what alert (its type), confirm and prompt
    // returned, once each has returned.
    dialogs: function () {
      return {alert: typeof window.alert('Aviso de prueba'), confirm: window.confirm('¿Continuar?'),
        prompt: window.prompt('Nombre', 'propuesto')};
    },
    // Sets a URL of cmd.urlLength characters with replaceState, gives the body
    // cmd.clicks script clicks, and puts the URL back.
    'act-flood': function (cmd) {
      const href = location.href;
      history.replaceState(history.state, '', location.pathname + '?' + 'x'.repeat(cmd.urlLength));
      for (let i = 0; i < cmd.clicks; i++) document.body.click();
      history.replaceState(history.state, '', href);
      return {};
    },
    // Posts cmd.body, with a "pad" string of cmd.pad characters when asked.
    post: function (cmd) {
      const body = cmd.pad ? Object.assign({}, cmd.body, {pad: 'x'.repeat(cmd.pad)}) : cmd.body;
      window.webkit.messageHandlers.talvoMac.postMessage(body);
      return {};
    },
    // Starts a navigation to cmd.href; cmd.body, when given, is posted
    // cmd.after milliseconds later by this (old) document.
    leave: function (cmd) {
      location.href = cmd.href;
      if (cmd.body) {
        setTimeout(function () {
          window.webkit.messageHandlers.talvoMac.postMessage(cmd.body);
          report('posted-while-leaving', {});
        }, cmd.after || 0);
      }
      return {};
    },
    // A lab run of cmd.ms milliseconds through the hosted page's lab bridge:
    // start, wait, stop. The report rides on the next tick's answer.
    'lab-run': function (cmd) {
      const bridge = window.TalvoLabBridge;
      bridge.command({action: 'start'});
      return new Promise(function (resolve) {
        setTimeout(function () {
          const stopped = bridge.command({action: 'stop'});
          resolve({reportId: stopped && stopped.reportId ? stopped.reportId : null});
        }, cmd.ms || 3000);
      });
    },
    // Pads every later tick answer of the lab bridge with a "soakPad" string so
    // that, with the application's process sample added, its JSON text comes
    // to about cmd.bytes; counts the ticks and sorts the samples' intervals
    // by the whole seconds they span (intervals["2"]: a timer fire was
    // skipped), adding up how far each lies past its whole second (slipMs: the
    // timer firing late). Asked again (any cmd.bytes), it only answers the
    // counts: {ticks, lastBytes, firstTickAt, lastTickAt, intervals, slipMs}.
    'lab-pad': function (cmd) {
      let state = window.talvoE2eLabPad;
      if (!state) {
        state = window.talvoE2eLabPad = {ticks: 0, lastBytes: 0, firstTickAt: null, lastTickAt: null,
          intervals: {}, slipMs: 0};
        const real = window.TalvoLabBridge;
        const encoder = new TextEncoder();
        const room = 200;  // the process sample the application adds
        window.TalvoLabBridge = Object.freeze({
          enable: real.enable,
          command: real.command,
          tick: function (sample) {
            const answer = real.tick(sample);
            const now = Date.now();
            state.ticks += 1;
            state.firstTickAt = state.firstTickAt || now;
            state.lastTickAt = now;
            const interval = sample && sample.sampleIntervalMs;
            if (typeof interval === 'number') {
              const seconds = Math.max(1, Math.round(interval / 1000));
              state.intervals[seconds] = (state.intervals[seconds] || 0) + 1;
              state.slipMs += Math.max(0, interval - seconds * 1000);
            }
            if (answer === null || typeof answer !== 'object') return answer;
            const size = encoder.encode(JSON.stringify(answer)).length + ',"soakPad":""'.length + room;
            answer.soakPad = 'x'.repeat(Math.max(0, cmd.bytes - size));
            state.lastBytes = size - room + answer.soakPad.length;
            return answer;
          },
        });
      }
      return {ticks: state.ticks, lastBytes: state.lastBytes, firstTickAt: state.firstTickAt,
        lastTickAt: state.lastTickAt, intervals: state.intervals, slipMs: state.slipMs};
    },
    // Submits a form into a new window.
    'blank-form': function (cmd) {
      const form = document.createElement('form');
      form.action = cmd.href;
      form.method = 'get';
      form.target = '_blank';
      document.body.appendChild(form);
      form.submit();
      return {};
    },
    presentation: function (cmd) {
      return {sent: window.TalvoPresentation[cmd.call](cmd.value)};
    },
    request: function (cmd) {
      return window.TalvoNative.request(cmd.type, cmd.fields || {}).then(function (reply) {
        return {reply: reply};
      });
    },
    view: function (cmd) { return views[cmd.name](cmd); },
    // Loads another address in the main frame; the new page reports "loaded".
    navigate: function (cmd) {
      setTimeout(function () { location.assign(cmd.href); }, 0);
      return {};
    },
    // What callbacks.js recorded of the page's own callbacks.
    callbacks: function () {
      return {calls: window.talvoE2eCallbacks.calls()};
    },
    // Posts cmd.count "filesPrepare" messages in one turn, with request ids
    // "<cmd.tag>-<n>", every cmd.padEvery-th with a "pad" string of cmd.pad
    // characters; with cmd.reloadAt, reloads the page after that many posts
    // and goes on posting. The page's talvoFileResult throws at its first
    // call. Returns the ids and the request ids of the replies in the order
    // they came, once each id with the tag was answered or after 60 s.
    burst: function (cmd) {
      const answers = [];
      window.talvoFileResult = function (reply) {
        answers.push(reply.requestId);
        if (answers.length === 1) throw new Error('e2e: la primera respuesta falla');
      };
      const bridge = window.webkit.messageHandlers.talvoMac;
      const ids = [];
      for (let i = 0; i < cmd.count; i++) {
        const id = cmd.tag + '-' + i;
        const body = {type: 'filesPrepare', requestId: id};
        if (cmd.padEvery && i % cmd.padEvery === 0) body.pad = 'x'.repeat(cmd.pad);
        bridge.postMessage(body);
        ids.push(id);
        if (cmd.reloadAt === i + 1) location.reload();
      }
      return new Promise(function (resolve) {
        const started = Date.now();
        const check = function () {
          const answered = new Set(answers);
          if (ids.every(function (id) { return answered.has(id); }) || Date.now() - started > 60000) {
            resolve({ids: ids, answers: answers});
          } else {
            setTimeout(check, 100);
          }
        };
        check();
      });
    },
    // Posts cmd.count "homeSize" messages in every turn, turn after turn,
    // until the page goes; reports {kind: "flooding"} after its tenth turn.
    flood: function (cmd) {
      const bridge = window.webkit.messageHandlers.talvoMac;
      let turns = 0;
      const turn = function () {
        for (let i = 0; i < cmd.count; i++) bridge.postMessage({type: 'homeSize', width: 385, height: 506});
        turns += 1;
        if (turns === 10) report('flooding', {});
        setTimeout(turn, 0);
      };
      turn();
      return {};
    },
    // Replaces the document with document.open(), write() and close(), and
    // right after each step posts "filesPrepare" with a request id of its own.
    // Returns the ids and how often the application answered each, once all
    // were answered and a last post after them was too, or after 10 s.
    rewrite: function () {
      const answered = {};
      window.talvoFileResult = function (reply) {
        answered[reply.requestId] = (answered[reply.requestId] || 0) + 1;
      };
      const bridge = window.webkit.messageHandlers.talvoMac;
      const ids = [];
      const ask = function (step) {
        const id = 'reescrito-' + step;
        bridge.postMessage({type: 'filesPrepare', requestId: id});
        return id;
      };
      document.open();
      ids.push(ask('open'));
      document.write('<!doctype html><title>Reescrito</title><p>Documento reescrito</p>');
      ids.push(ask('write'));
      document.close();
      ids.push(ask('close'));
      return new Promise(function (resolve) {
        const started = Date.now();
        let last = null;  // answers come in order: once it is answered, so are the others
        const check = function () {
          if (last === null && ids.every(function (id) { return answered[id]; })) last = ask('last');
          if ((last !== null && answered[last]) || Date.now() - started > 10000) {
            resolve({ids: ids, answered: answered});
          } else {
            setTimeout(check, 100);
          }
        };
        check();
      });
    },
  };

  const run = function (cmd) {
    Promise.resolve()
      .then(function () { return actions[cmd.action](cmd); })
      .then(function (result) {
        report('done', Object.assign({id: cmd.id, action: cmd.action}, result));
      }, function (error) {
        report('done', {id: cmd.id, action: cmd.action, error: String(error)});
      });
  };

  const poll = function () {
    fetch('/e2e/commands/take', {method: 'POST', cache: 'no-store'})
      .then(function (response) { return response.ok ? response.json() : []; })
      .then(function (commands) { commands.forEach(run); })
      .catch(function (error) { console.warn('TALVO e2e: órdenes no leídas', error); })
      .finally(function () { setTimeout(poll, 150); });
  };
  poll();
})();
