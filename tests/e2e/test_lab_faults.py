"""Faults around the performance lab, through the real application: a report
save that meets an I/O error or a folder it may no longer write in, quitting
while a save is held at each of its steps, a web content process killed
during a run, and a code runner script that hangs or floods its status file.
Each checks what the lab page is told, that no report is left half-written,
that no descriptor stays open and that the application still answers."""

import json
import os
import signal
import subprocess
import time

import fault_injection
import harness
from test_lab import LAB_TITLE, REPORT_NAME, lab_windows
from test_lab_commands import INTERRUPTED, SAVE_FAILED, LabPageHookCase

SAVED = {'ok': True, 'action': 'save', 'error': ''}
NOT_SAVED = {'ok': False, 'action': 'save', 'error': SAVE_FAILED}
PREPARING = 'Preparando la operación de ingeniería. La sesión remota continúa normalmente.'
IDLE = ('Integración con Codex configurada. El acceso al servicio se comprobará al solicitar el análisis de una '
        'prueba real.')
# A liveness bound, not a speed goal: quitting waits only for queued work.
QUIT_TIMEOUT = 60
FILLER = 'relleno'


def web_processes(pid):
    """The WebKit web content processes below pid, however deep (a sandboxed
    one runs under bubblewrap), oldest first."""
    parents, found = {}, []
    for member in os.listdir('/proc'):
        if not member.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % member) as source:
                text = source.read()
        except OSError:
            continue
        name = text[text.index('(') + 1:text.rindex(')')]
        fields = text.rsplit(')', 1)[1].split()
        parents[int(member)] = int(fields[1])
        if name.startswith('WebKitWebProces'):
            found.append((int(fields[19]), int(member)))

    def below(member):
        seen = set()
        while member in parents and member not in seen:
            seen.add(member)
            member = parents[member]
            if member == pid:
                return True
        return False
    return [member for _, member in sorted(found) if below(member)]


def report_files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class LabReportSaveFaultTest(LabPageHookCase):
    """Each fault in turn on one lab period; after each, the fault gone, the
    next run's report is saved again."""

    def mount_over(self, options, source='tmpfs', kind=('-t', 'tmpfs')):
        result = subprocess.run(['mount', *kind, '-o', options, source, self.report_folder],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest('cannot mount over the report folder here: ' + result.stderr.strip())

    def full_tmpfs(self):
        # tmpfs counts whole pages: one page, taken by a one-byte file.
        self.mount_over('size=4k,mode=0700')
        with open(os.path.join(self.report_folder, FILLER), 'w') as out:
            out.write('x')

    def read_only_bind(self):
        self.mount_over('bind', self.report_folder, ())
        result = subprocess.run(['mount', '-o', 'remount,bind,ro', self.report_folder], capture_output=True, text=True)
        if result.returncode != 0:
            subprocess.run(['umount', self.report_folder], check=True)
            self.skipTest('cannot remount a bind mount read-only here: ' + result.stderr.strip())

    def test_a_failed_report_save_says_so_leaves_no_file_and_the_next_run_is_saved(self):
        app, lab = self.switch_on()
        pid = app.process.pid
        # The code runner's status comes with every tick: once it shows, the
        # hook is there to see the save statuses.
        self.expect_shown(lab, 'talvoLabCodeStatus', [{'status': 'idle', 'message': IDLE}], 'the lab page')
        self.service.run('lab-run', ms=2000)
        self.expect_shown(lab, 'talvoLabNativeStatus', [SAVED], 'the first save')
        folder = os.path.realpath(self.report_folder)
        for name in report_files(folder):
            os.unlink(os.path.join(folder, name))
        before = fault_injection.lasting_descriptors(pid)
        thread = fault_injection.queue_thread(pid, fault_injection.LAB_QUEUE)
        # (case, a mount over the folder, or the traced calls, the strace rule and
        # whether it is limited to the folder)
        cases = [
            ('disk full (a full tmpfs)', self.full_tmpfs, None),
            ('folder became read-only (bind mount)', self.read_only_bind, None),
            ('permission lost creating the file', None, (['openat'], 'openat:error=EACCES', True)),
            ('I/O error at the data sync', None, (['fsync'], 'fsync:error=EIO:when=1', False)),
            ('I/O error at the folder sync', None, (['fsync'], 'fsync:error=EIO', True)),
        ]
        for number, (case, mount, injected) in enumerate(cases):
            with self.subTest(case):
                injection = None
                if mount:
                    mount()
                    self.addCleanup(subprocess.run, ['umount', '--lazy', folder], stderr=subprocess.DEVNULL)
                else:
                    calls, rule, on_folder = injected
                    log = os.path.join(self.artifacts, 'strace-lab-%d.log' % number)
                    injection = fault_injection.Injection(pid, thread, calls, rule, log,
                                                          [folder] if on_folder else [])
                try:
                    self.service.run('lab-run', ms=2000)
                    self.expect_shown(lab, 'talvoLabNativeStatus', [NOT_SAVED], '%s: the save error' % case)
                    self.assertEqual([n for n in report_files(folder) if n != FILLER], [], '%s: nothing is left' % case)
                finally:
                    if mount:
                        subprocess.run(['umount', folder], check=True)
                    if injection:
                        injection.stop()
                if injection:
                    self.assertTrue(injection.injected(), 'strace made no call fail; see ' + log)
                    self.assertIn(folder, injection.injected()[0], 'the failed call was the save\'s')
                self.assertEqual(report_files(folder), [], '%s: nothing under the folder either' % case)
                harness.wait_until(lambda: fault_injection.lasting_descriptors(pid) == before, harness.EFFECT_TIMEOUT,
                                   '%s: the descriptors of before' % case)

                run = self.service.run('lab-run', ms=2000)
                self.expect_shown(lab, 'talvoLabNativeStatus', [SAVED], '%s: the next save' % case)
                names = report_files(folder)
                self.assertEqual(len(names), 1, names)
                with open(os.path.join(folder, names[0])) as source:
                    self.assertEqual(json.load(source)['reportId'], run['reportId'])
                os.unlink(os.path.join(folder, names[0]))


class QuitDuringReportSaveTest(harness.ServiceTestCase):
    """Quitting while the lab queue's thread is held at a step of a report
    save: the application waits for the save, so the whole report is there
    under its final name, no temporary file, and the exit status is 0."""

    def test_quitting_at_every_step_of_a_report_save_keeps_the_whole_report_and_exits_0(self):
        # (step, traced calls, strace rule, limited to the report folder, the call it is held in)
        steps = [
            ('about to create the file', ['openat'], 'openat:delay_enter=4s', True, 'openat'),
            ('written, before the data sync', ['fsync'], 'fsync:delay_enter=4s:when=1', False, 'fsync'),
            ('after the data sync', ['fsync'], 'fsync:delay_exit=4s:when=1', False, 'fsync'),
            ('after the folder sync', ['fsync'], 'fsync:delay_exit=4s', True, 'fsync'),
        ]
        ways = [
            ('SIGTERM', lambda app, window: app.process.send_signal(signal.SIGTERM)),
            ('ctrl+q', lambda app, window: harness.press(window, 'ctrl+q')),
        ]
        for number, (step, calls, rule, on_folder, held_in) in enumerate(steps):
            for way, quit_app in ways:
                with self.subTest(step=step, way=way):
                    self.home = harness.Home()
                    self.addCleanup(self.home.remove)
                    self.service.reset()
                    app, window = self.launch_home()
                    done = self.service.run('request', type='performanceLabAccount', fields={'token': 'e2e-owner'})
                    self.assertIs(done['reply']['allowed'], True, done['reply'])
                    self.service.run('post', body={'type': 'performanceLabToggle', 'enabled': True})
                    harness.wait_until(lambda: lab_windows()[:1], harness.WINDOW_TIMEOUT, 'the lab window')
                    folder = os.path.join(self.home.lock_folder, 'PerformanceLab', 'reports')
                    os.makedirs(folder, mode=0o700)
                    pid = app.process.pid
                    log = os.path.join(self.artifacts, 'strace-quit-%d-%s.log' % (number, way))
                    injection = fault_injection.Injection(
                        pid, fault_injection.queue_thread(pid, fault_injection.LAB_QUEUE), calls, rule, log,
                        [os.path.realpath(folder)] if on_folder else [])
                    try:
                        run = self.service.run('lab-run', ms=2000)
                        injection.wait_held_in(held_in)
                        quit_app(app, window)
                        self.assertEqual(app.wait_exit(QUIT_TIMEOUT), 0, 'see ' + app.log_path)
                    finally:
                        injection.stop()
                    self.assertTrue(injection.injected(), 'strace held no call; see ' + log)
                    names = report_files(folder)
                    self.assertEqual(len(names), 1, names)
                    self.assertRegex(names[0], REPORT_NAME)
                    with open(os.path.join(folder, names[0])) as source:
                        report = json.load(source)
                    self.assertEqual((report['reportId'], report['tool']), (run['reportId'], LAB_TITLE))


class WebProcessKilledDuringLabRunTest(LabPageHookCase):
    """A web content process killed while the lab is on, ticking, with a run
    going: the lab switches off, as for any new page or lost lab page, no
    report is half-written, and switched on again it ticks again, and the lab
    page renders and its commands are carried out."""

    def switch_on(self):
        done = self.service.run('request', type='performanceLabAccount', fields={'token': 'e2e-owner'})
        self.assertIs(done['reply']['allowed'], True, done['reply'])
        self.service.run('post', body={'type': 'performanceLabToggle', 'enabled': True})
        lab = harness.wait_until(lambda: lab_windows()[:1], harness.WINDOW_TIMEOUT, 'the lab window')[0]
        self.service.wait_report('lab-enable', enabled=True)
        return lab

    def ticks(self):
        return self.service.run('lab-pad', bytes=0)['ticks']

    def assert_ticking(self, what):
        first = self.ticks()
        time.sleep(4)
        self.assertGreaterEqual(self.ticks() - first, 2, '%s: the ticks go on' % what)

    def test_killing_either_web_process_mid_run_switches_the_lab_off_and_it_comes_back(self):
        # (whose process, and what the run leaves: the lab page's loss switches
        # the lab off through the hosted page, which closes the run with its
        # report; the hosted page's loss takes the run with it)
        cases = [('the lab view\'s', 'disabled'), ('the main view\'s', None)]
        for whose, reason in cases:
            with self.subTest(whose):
                self.home = harness.Home()
                self.addCleanup(self.home.remove)
                self.install_copy()
                self.service.reset()
                app = self.launch(self.binary)
                app.wait_window()
                self.service.wait_report('loaded', frame='main', href=harness.HOME_URL)
                self.service.wait_report('initialize')
                pid = app.process.pid
                main_only = web_processes(pid)
                self.service.run('lab-pad', bytes=0)
                self.switch_on()
                # A sandboxed web process starts a moment after its window shows.
                lab_process = harness.wait_until(lambda: [p for p in web_processes(pid) if p not in main_only],
                                                 harness.EFFECT_TIMEOUT, 'the lab view\'s web process')
                self.assertEqual((len(main_only), len(lab_process)), (1, 1), web_processes(pid))
                self.assert_ticking('before')
                folder = os.path.join(self.home.lock_folder, 'PerformanceLab', 'reports')
                self.service.run('lab-run', ms=2000)
                harness.wait_until(lambda: len(report_files(folder)) == 1, harness.EFFECT_TIMEOUT, 'a first report')
                before = fault_injection.lasting_descriptors(pid)
                # A run that is still going when the process goes.
                self.service.call('POST', '/e2e/commands', {'action': 'lab-run', 'ms': 600000, 'id': 'larga'})
                time.sleep(3)
                victim = lab_process[0] if reason else main_only[0]
                os.kill(victim, signal.SIGKILL)

                harness.wait_until(lambda: not lab_windows(), harness.EFFECT_TIMEOUT, 'the lab window to hide')
                if reason is None:
                    self.service.wait_report('loaded', frame='main', href=harness.HOME_URL)
                    self.service.wait_report('initialize')
                    expected = 1
                else:
                    self.service.wait_report('lab-enable', enabled=False)
                    expected = 2
                harness.wait_until(lambda: len(report_files(folder)) >= expected, harness.EFFECT_TIMEOUT,
                                   'the reports')
                time.sleep(2)  # room for a wrong extra file
                names = report_files(folder)
                self.assertEqual(len(names), expected, names)
                reasons = []
                for name in names:
                    self.assertRegex(name, REPORT_NAME)
                    with open(os.path.join(folder, name)) as source:
                        reasons.append(json.load(source).get('reason'))
                self.assertEqual(sorted(reasons), sorted(['stopped'] + ([reason] if reason else [])))
                self.assertIsNone(app.process.poll())

                # On again (after a lost hosted page the owner is verified again):
                # it ticks, so no tick stayed pending, and a run is saved.
                if reason is None:
                    self.service.run('lab-pad', bytes=0)
                lab = self.switch_on()
                self.assert_ticking('after')
                # The lab page shows what it is sent, a lost one included:
                # it was loaded again.
                self.expect_shown(lab, 'talvoLabCodeStatus', [{'status': 'idle', 'message': IDLE}],
                                  'the lab page rendering')
                self.service.run('lab-run', ms=2000)
                harness.wait_until(lambda: len(report_files(folder)) == expected + 1, harness.EFFECT_TIMEOUT,
                                   'the next report')
                self.expect_shown(lab, 'talvoLabNativeStatus', [SAVED], 'the next save on the lab page')
                # Switched off by the lab page's own command.
                self.command({'action': 'disable'})
                harness.wait_until(lambda: not lab_windows(), harness.EFFECT_TIMEOUT, 'the lab window to hide')
                # The new web process brings its own descriptors; the count
                # must come back to that of before the kill.
                harness.wait_until(lambda: len(fault_injection.lasting_descriptors(pid)) <= len(before),
                                   harness.EFFECT_TIMEOUT, 'no descriptor growth; before %s, now %s'
                                   % (before, fault_injection.lasting_descriptors(pid)))
                app.stop()


# The code runner's script, written per test over the installed copy's: it
# notes each start, then hangs after saying it is analysing, or rewrites an
# oversized status file for a few seconds and ends with the given status.
SCRIPT = r"""
import json, os, sys, time
MODE = %r
data = os.environ.get('XDG_DATA_HOME') or os.path.expanduser('~/.local/share')
state = os.path.join(data, 'TALVO-Trial-1.1.1', 'Control', 'PerformanceLab', 'code')
os.makedirs(state, exist_ok=True)
with open(os.path.join(state, 'arranques.log'), 'a') as out:
    out.write('%%d\n' %% os.getpid())
status = os.path.join(state, 'status.json')
if MODE == 'hang':
    with open(status + '.tmp', 'w') as out:
        json.dump({'status': 'analyzing', 'message': 'Analizando (prueba).'}, out)
    os.replace(status + '.tmp', status)
    while True:
        time.sleep(60)
flood = json.dumps({'status': 'analyzing', 'message': 'x' * 600000})
end = time.monotonic() + 6
while time.monotonic() < end:
    with open(status, 'w') as out:
        out.write(flood)
sys.exit(0 if MODE == 'flood-then-0' else 1)
"""
ANALYZING = {'status': 'analyzing', 'message': 'Analizando (prueba).'}


class CodeRunnerScriptFaultTest(LabPageHookCase):

    def use_script(self, mode):
        with open(os.path.join(os.path.dirname(self.lab_folder), 'lab_code_repair.py'), 'w') as out:
            out.write(SCRIPT % mode)

    @property
    def state_folder(self):
        return os.path.join(self.home.lock_folder, 'PerformanceLab', 'code')

    def starts(self):
        try:
            with open(os.path.join(self.state_folder, 'arranques.log')) as source:
                return [int(line) for line in source.read().split()]
        except FileNotFoundError:
            return []

    def start_ready(self):
        app, lab, report = self.start_with_a_report()
        self.expect_shown(lab, 'talvoLabCodeStatus', [{'status': 'idle', 'message': IDLE}], 'the lab page')
        return app, lab

    def test_quitting_while_the_script_hangs_exits_at_once_with_0(self):
        ways = [
            ('SIGTERM', lambda app, window: app.process.send_signal(signal.SIGTERM)),
            ('ctrl+q', lambda app, window: harness.press(window, 'ctrl+q')),
        ]
        for way, quit_app in ways:
            with self.subTest(way):
                self.home = harness.Home()
                self.addCleanup(self.home.remove)
                self.install_copy()
                self.use_script('hang')
                app, lab = self.start_ready()
                self.command({'action': 'ai-prepare'})
                self.expect_shown(lab, 'talvoLabCodeStatus', [ANALYZING], 'the hanging script\'s status')
                script = self.starts()
                self.assertEqual(len(script), 1, script)
                self.addCleanup(self.end_script, script[0])
                # Busy: another request starts nothing.
                self.command({'action': 'ai-prepare'})
                time.sleep(3)
                self.assertEqual(self.starts(), script)
                quit_app(app, app.window)
                self.assertEqual(app.wait_exit(QUIT_TIMEOUT), 0, 'see ' + app.log_path)

    @staticmethod
    def end_script(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def test_a_script_flooding_its_status_file_gets_the_bounded_statuses(self):
        # (how the script ends, the status shown after it)
        cases = [
            ('flood-then-0', {'status': 'idle', 'message': IDLE}),
            ('flood-then-1', {'status': 'error', 'message': INTERRUPTED}),
        ]
        app, lab = self.start_ready()
        pid = app.process.pid
        before = fault_injection.lasting_descriptors(pid)
        for number, (mode, final) in enumerate(cases):
            with self.subTest(mode):
                self.use_script(mode)
                self.command({'action': 'ai-prepare'})
                self.expect_shown(lab, 'talvoLabCodeStatus', [{'status': 'preparing', 'message': PREPARING}],
                                  'the run\'s start')
                # Busy: a second request while the script floods starts nothing.
                time.sleep(1)
                self.command({'action': 'ai-prepare'})
                self.expect_shown(lab, 'talvoLabCodeStatus', [final], 'the status after the script')
                self.assertEqual(len(self.starts()), number + 1, 'one start per accepted request')
                self.assertEqual([n for n in os.listdir(self.state_folder) if n.startswith('request-')], [],
                                 'the request file goes')
                harness.wait_until(lambda: fault_injection.lasting_descriptors(pid) == before, harness.EFFECT_TIMEOUT,
                                   'the descriptors of before; now %s' % fault_injection.lasting_descriptors(pid))
