// Which of the lab page's controls can act now. lab.js calls
// TalvoLabControls.enabled(view) after everything the application tells the
// page and disables the rest, so a click never sends a command that the
// application or the hosted page would only drop or refuse.
//   view.connected  the application injected window.talvoLabCommand;
//   view.payload    the hosted page's newest tick answer, or null while the
//                   hosted page has not answered (it is not at its trusted
//                   address, or the lab just opened): the forwarded commands
//                   and the code request need it;
//   view.saved      the application saved a report this session;
//   view.code       the code runner's newest status object, or null.
// The answer maps each control (its data-action, and "duration" for the two
// length buttons) to true or false.
(function () {
  'use strict';
  const busyStates = ['preparing', 'analyzing'];

  const repairsInForce = function (payload) {
    return (Array.isArray(payload.repairs) ? payload.repairs : []).filter(function (r) { return r && r.applied; });
  };

  // A finding whose repair exists and is not yet in force: "repair" has
  // something to do.
  const repairPending = function (payload) {
    const items = payload.diagnostics && Array.isArray(payload.diagnostics.items) ? payload.diagnostics.items : [];
    const catalog = Array.isArray(payload.repairs) ? payload.repairs : [];
    return items.some(function (f) {
      return f && catalog.some(function (r) { return r && r.id === f.repair && !r.applied; });
    });
  };

  const enabled = function (view) {
    const connected = !!(view && view.connected);
    const payload = connected && view.payload && typeof view.payload === 'object' ? view.payload : null;
    const run = payload && payload.run ? payload.run : {};
    const running = run.state === 'running';
    const report = connected && (view.saved === true || !!(payload && payload.lastReport));
    const code = connected && view.code && typeof view.code === 'object' ? view.code : null;
    // An unknown or unavailable runner takes no requests; a busy one drops them.
    const runner = !!code && code.status !== 'unavailable' && busyStates.indexOf(code.status) < 0;
    return {
      start: !!payload && !running,
      stop: !!payload && running,
      duration: !!payload,
      diagnose: !!payload,
      repair: !!payload && repairPending(payload),
      undo: !!payload && repairsInForce(payload).length > 0,
      export: report,
      disable: connected,
      // The request stops a run first, so a run with samples gives a report too.
      'ai-prepare': runner && !!payload && (report || (running && run.sampleCount > 0)),
      'ai-apply': runner && code.planReady === true,
      'ai-restore': runner && code.restoreReady === true,
    };
  };

  window.TalvoLabControls = Object.freeze({enabled: enabled});
})();
