"""The lab page's commands end to end: "ai-prepare" hands a real report to the
code runner, which runs the repair script, and the lab page shows its final
status; "export" writes the last report through the real save dialog, driven
with xdotool, and a failed export shows the error status.

The application runs from an installed copy whose lab page carries a test
hook (the lab view can read only its own folder): the hook carries out the
commands the test drops into that folder as e2e-command-N.js, and shows a
square once the status call it was told to expect (e2e-expect-N.js) has
reached the page and the page's text showed it: magenta for an even N, cyan
for an odd one, so that the square of the expectation before is never taken
for the new one's."""

import json
import os
import shutil
import stat
import time

import harness
from test_lab import lab_windows

MAGENTA = (255, 0, 255)
CYAN = (0, 255, 255)
MARKER_PIXELS = 150 * 150  # of the hook's 160 x 160 square
EXPORT_NAME = 'TALVO-performance.json'
SAVE_FAILED = 'No se pudo guardar el informe local. Revisa espacio y permisos.'
INTERRUPTED = ('La operación se interrumpió. Consulta el estado guardado y restaura la copia si se habían '
               'aplicado cambios.')

HOOK = r"""
(function () {
  'use strict';
  const seen = {};
  let expected = null;
  // Met once the expected status has reached the page and shows: at a poll,
  // or right as it arrives (a later status may replace it within a second).
  let met = false;
  ['talvoLabCodeStatus', 'talvoLabNativeStatus'].forEach(function (name) {
    const shown = window[name];
    window[name] = function (value) {
      seen[name] = value;
      if (typeof shown === 'function') shown(value);
      met = met || (expected !== null && holds(expected));
    };
  });
  const marker = document.createElement('div');
  marker.style.cssText = 'position:fixed;left:0;top:0;width:160px;height:160px;z-index:2147483647;' +
    'display:none';
  document.documentElement.appendChild(marker);
  let command = 0;
  let expectation = 0;
  // A file the test dropped, loaded as a script (a file page's own folder is
  // readable that way); false when it is not there yet.
  const load = function (name) {
    return new Promise(function (done) {
      const script = document.createElement('script');
      script.onload = function () { script.remove(); done(true); };
      script.onerror = function () { script.remove(); done(false); };
      script.src = name;
      document.head.appendChild(script);
    });
  };
  window.e2eCommand = function (body) {
    command += 1;
    window.talvoLabCommand(body);
  };
  window.e2eExpect = function (rule) {
    expectation += 1;
    expected = rule;
    met = false;
    marker.style.background = expectation % 2 ? '#ff00ff' : '#00ffff';
  };
  const holds = function (rule) {
    const value = seen[rule.call];
    if (!value) return false;
    return rule.anyOf.some(function (fields) {
      return Object.keys(fields).every(function (key) {
        return JSON.stringify(value[key]) === JSON.stringify(fields[key]);
      }) && ['message', 'error'].every(function (key) {
        return !fields[key] || document.body.innerText.indexOf(fields[key]) >= 0;
      });
    });
  };
  const poll = function () {
    Promise.all([load('e2e-command-' + command + '.js'), load('e2e-expect-' + expectation + '.js')]).then(function () {
      met = met || (expected !== null && holds(expected));
      marker.style.display = met ? 'block' : 'none';
      setTimeout(poll, 250);
    });
  };
  poll();
})();
"""

# Used only when the build carries no repair script of its own: reads the
# request, and leaves a final status naming the report it was given.
STAND_IN_SCRIPT = r"""
import argparse, json, os
parser = argparse.ArgumentParser()
parser.add_argument('--config')
parser.add_argument('--action')
parser.add_argument('--report')
args = parser.parse_args()
data = os.environ.get('XDG_DATA_HOME') or os.path.expanduser('~/.local/share')
state = os.path.join(data, 'TALVO-Trial-1.1.1', 'Control', 'PerformanceLab', 'code')
with open(args.report) as source:
    report = json.load(source)
status = {'status': 'ready', 'message': 'Informe %s recibido.' % report['reportId'], 'reportId': report['reportId']}
with open(os.path.join(state, 'status.json.tmp'), 'w') as out:
    json.dump(status, out)
os.replace(os.path.join(state, 'status.json.tmp'), os.path.join(state, 'status.json'))
"""


class LabPageHookCase(harness.ServiceTestCase):
    """Each test runs an installed copy whose lab page carries the hook; no
    tests of its own."""

    def setUp(self):
        super().setUp()
        self.install_copy()

    def install_copy(self):
        """The installed copy in self.home, with the hook."""
        self.install = os.path.join(self.home.root, 'install')
        share = os.path.join(self.install, 'share', 'talvo-control')
        shutil.copytree(os.path.join(harness.build_dir(), 'share', 'talvo-control'), share)
        shutil.copytree(os.path.join(harness.build_dir(), 'lib', 'talvo-control'),
                        os.path.join(self.install, 'lib', 'talvo-control'))
        self.lab_folder = os.path.join(share, 'performance_lab_web')
        with open(os.path.join(self.lab_folder, 'e2e-hook.js'), 'w') as out:
            out.write(HOOK)
        index = os.path.join(self.lab_folder, 'index.html')
        with open(index) as source:
            page = source.read()
        with open(index, 'w') as out:
            out.write(page.replace('</body>', '<script src="e2e-hook.js"></script>\n</body>'))
        self.stand_in = not os.path.exists(os.path.join(share, 'lab_code_repair.py'))
        if self.stand_in:
            with open(os.path.join(share, 'lab_code_repair.py'), 'w') as out:
                out.write(STAND_IN_SCRIPT)
        os.makedirs(os.path.join(self.install, 'bin'))
        self.binary = os.path.join(self.install, 'bin', 'talvo-control')
        shutil.copy2(harness.app_binary(), self.binary)
        self.commands = 0
        self.expectations = 0

    def drop(self, name, index, call, body):
        # Written whole under a temporary name first: the hook never reads half.
        path = os.path.join(self.lab_folder, '%s-%d.js' % (name, index))
        with open(path + '.tmp', 'w') as out:
            out.write('window.%s(%s);\n' % (call, json.dumps(body)))
        os.replace(path + '.tmp', path)

    def command(self, body):
        self.drop('e2e-command', self.commands, 'e2eCommand', body)
        self.commands += 1

    def expect_shown(self, lab, call, any_of, what):
        """Waits until the lab page got a status call matching one of any_of and
        shows its message."""
        colour = CYAN if self.expectations % 2 else MAGENTA
        self.drop('e2e-expect', self.expectations, 'e2eExpect', {'call': call, 'anyOf': any_of})
        self.expectations += 1

        def marked():
            image = harness.Image.grab(harness.frame(lab))
            return image.count_near(colour) >= MARKER_PIXELS
        harness.wait_until(marked, harness.EFFECT_TIMEOUT, what)

    @property
    def report_folder(self):
        return os.path.join(self.home.lock_folder, 'PerformanceLab', 'reports')

    def switch_on(self):
        """Starts the installed copy and switches the lab on as the verified
        owner; returns the application and the lab window."""
        app = self.launch(self.binary)
        app.wait_window()
        self.service.wait_report('loaded', frame='main', href=harness.HOME_URL)
        done = self.service.run('request', type='performanceLabAccount', fields={'token': 'e2e-owner'})
        self.assertIs(done['reply']['allowed'], True, done['reply'])
        self.service.run('post', body={'type': 'performanceLabToggle', 'enabled': True})
        lab = harness.wait_until(lambda: lab_windows()[:1], harness.WINDOW_TIMEOUT, 'the lab window')[0]
        return app, lab

    def start_with_a_report(self):
        app, lab = self.switch_on()
        run = self.service.run('lab-run', ms=3000)
        folder = self.report_folder
        names = harness.wait_until(lambda: os.path.isdir(folder) and os.listdir(folder), harness.EFFECT_TIMEOUT,
                                   'the report file')
        with open(os.path.join(folder, names[0]), 'rb') as source:
            report = source.read()
        self.assertEqual(json.loads(report)['reportId'], run['reportId'])
        return app, lab, report


class LabCommandsTest(LabPageHookCase):

    def test_prepare_runs_the_repair_script_with_the_report_and_the_page_shows_its_status(self):
        app, lab, report = self.start_with_a_report()
        state = os.path.join(self.home.lock_folder, 'PerformanceLab', 'code')
        self.command({'action': 'ai-prepare'})

        def finished():
            if not os.path.isdir(state) or any(name.startswith('request-') for name in os.listdir(state)):
                return None
            try:
                with open(os.path.join(state, 'status.json')) as source:
                    status = json.load(source)
            except (OSError, ValueError):
                return None
            return status if status.get('status') not in ('analyzing', 'preparing') else None
        status = harness.wait_until(finished, 120, 'the repair script\'s final status')
        self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o700)
        if self.stand_in:
            self.assertEqual(status['reportId'], json.loads(report)['reportId'], 'the request carried the report')
        # A script that ends with an error status may also exit non-zero.
        self.expect_shown(lab, 'talvoLabCodeStatus', [status, dict(status, message=INTERRUPTED)],
                          'the final status on the lab page')
        self.screenshot('lab-code-status', harness.frame(lab))

    def save_through_dialog(self, app, lab, target):
        """Asks for an export and answers the save dialog with target."""
        self.command({'action': 'export'})
        known = set(harness.find_windows()) | {lab}

        def dialog():
            found = harness.run_tool('xdotool', 'search', '--onlyvisible', '--pid', str(app.process.pid),
                                     check=False).stdout.split()
            fresh = [w for w, f in harness.open_frames(int(w) for w in found if int(w) not in known) if f[2] > 100]
            return fresh[:1]
        window = harness.wait_until(dialog, harness.WINDOW_TIMEOUT, 'the save dialog')[0]
        harness.activate(window)
        time.sleep(0.5)
        harness.run_tool('xdotool', 'key', '--clearmodifiers', 'ctrl+a')
        harness.run_tool('xdotool', 'type', '--delay', '20', target)
        harness.run_tool('xdotool', 'key', '--clearmodifiers', 'Return')

        def closed():
            shown = harness.run_tool('xdotool', 'search', '--onlyvisible', '--pid', str(app.process.pid),
                                     check=False).stdout.split()
            return str(window) not in shown
        harness.wait_until(closed, harness.EFFECT_TIMEOUT, 'the dialog to close')

    def test_export_writes_the_report_through_the_save_dialog_and_a_failure_shows_the_error(self):
        app, lab, report = self.start_with_a_report()
        target = os.path.join(self.home.root, 'exportes', EXPORT_NAME)
        os.makedirs(os.path.dirname(target))
        self.save_through_dialog(app, lab, target)
        harness.wait_until(lambda: os.path.exists(target), harness.EFFECT_TIMEOUT, 'the exported file')
        with open(target, 'rb') as source:
            self.assertEqual(source.read(), report, 'the last report, byte for byte')
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
        self.assertEqual(os.listdir(os.path.dirname(target)), [EXPORT_NAME], 'no temporary file stays')
        self.expect_shown(lab, 'talvoLabNativeStatus', [{'ok': True, 'action': 'export', 'error': ''}],
                          'the export status')

        # A folder that takes no new file: read-only for a user; for root,
        # whom permissions do not stop, a kernel file system's.
        if os.geteuid() == 0:
            failing = os.path.join('/proc', EXPORT_NAME)
        else:
            locked = os.path.join(self.home.root, 'solo-lectura')
            os.makedirs(locked)
            os.chmod(locked, 0o555)
            self.addCleanup(os.chmod, locked, 0o755)
            failing = os.path.join(locked, EXPORT_NAME)
        self.save_through_dialog(app, lab, failing)
        self.expect_shown(lab, 'talvoLabNativeStatus',
                          [{'ok': False, 'action': 'export', 'error': SAVE_FAILED}], 'the export error')
        self.assertFalse(os.path.exists(failing))
        self.screenshot('lab-export-failed', harness.frame(lab))


# Run by the hook as a command file: a transparent cover over the lab page
# whose first click asks for an export, so that a real click on the lab
# window shows whether the window takes input. The hook runs the file at each
# poll; the flag keeps one cover.
CLICK_TO_EXPORT = r"""
if (!window.e2eClickToExport) {
  window.e2eClickToExport = true;
  const cover = document.createElement('div');
  cover.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483646';
  cover.addEventListener('click', function () {
    cover.remove();
    window.talvoLabCommand({action: 'export'});
  });
  document.documentElement.appendChild(cover);
}
"""


class DialogPerWindowTest(LabPageHookCase):
    """A modal dialog blocks only the window it belongs to, like a sheet: the
    lab window takes a click while the main window's file chooser is open,
    and the main window while the lab window's save dialog is."""

    def test_each_windows_dialog_blocks_that_window_only(self):
        app, lab, report = self.start_with_a_report()
        main = app.window
        with open(os.path.join(self.lab_folder, 'e2e-command-%d.js' % self.commands), 'w') as out:
            out.write(CLICK_TO_EXPORT)
        inputs = self.service.run('view', name='file-inputs')

        def dialogs():
            # Large windows only: a hovered file input shows a tooltip.
            found = harness.run_tool('xdotool', 'search', '--all', '--onlyvisible', '--pid', str(app.process.pid),
                                     check=False).stdout.split()
            return [w for w, f in harness.open_frames(w for w in map(int, found) if w not in (main, lab))
                    if min(f[2:]) > 200]

        def new_dialog(known, what):
            return harness.wait_until(lambda: [w for w in dialogs() if w not in known][:1], harness.WINDOW_TIMEOUT,
                                      what)[0]

        def click_main_input(clicks):
            harness.activate(main)
            rect = inputs['inputs']['main']
            harness.click(*harness.viewport_point(main, inputs['viewport'], rect['x'] + rect['width'] / 2,
                                                  rect['y'] + rect['height'] / 2))
            harness.wait_until(lambda: len(self.service.reports('file-input-click', where='main')) == clicks,
                               harness.EFFECT_TIMEOUT, 'the main page to take click %d' % clicks)

        def cancel(dialog):
            harness.activate(dialog)
            harness.run_tool('xdotool', 'key', '--clearmodifiers', 'Escape')
            harness.wait_until(lambda: dialog not in dialogs(), harness.EFFECT_TIMEOUT, 'the dialog to close')

        click_main_input(1)
        chooser = new_dialog([], 'the file chooser on the main window')
        # The chooser covers most of the lab window: it goes to the lower
        # right, and the click lands left of the main window, in the middle.
        harness.run_tool('xdotool', 'windowmove', '--sync', str(chooser), '700', '500')
        x, y, width, height = harness.frame(lab)
        harness.click(x + 60, y + height / 2)
        save = new_dialog([chooser], 'the lab window to take the click and show the save dialog')
        cancel(chooser)
        click_main_input(2)
        chooser = new_dialog([save], 'the file chooser again, with the save dialog open')
        cancel(chooser)
        cancel(save)
        self.assertEqual(self.service.reports('file-input'), [], 'cancelling gave the page no files')
