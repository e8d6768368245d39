"""The performance lab for the verified owner: the switch, the lab window, a
run whose report is kept privately, a navigation that switches it off, and
the Hide command, which hides the lab window with the main one."""

import json
import os
import re
import stat

import harness

LAB_TITLE = 'TALVO AI PERFORMANCE LAB'
REPORT_NAME = re.compile(r'^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.json$')


def lab_windows():
    found = harness.run_tool('xdotool', 'search', '--onlyvisible', '--name', '^%s$' % LAB_TITLE, check=False)
    return [int(line) for line in found.stdout.split()]


class LabTest(harness.ServiceTestCase):

    def switch_on(self):
        app, window = self.launch_home()
        done = self.service.run('request', type='performanceLabAccount', fields={'token': 'e2e-owner'})
        self.assertIs(done['reply']['allowed'], True, done['reply'])
        self.service.run('post', body={'type': 'performanceLabToggle', 'enabled': True})
        lab = harness.wait_until(lambda: lab_windows()[:1], harness.WINDOW_TIMEOUT, 'the lab window')[0]
        self.service.wait_report('lab-enable', enabled=True)
        return app, window, lab

    @property
    def report_folder(self):
        return os.path.join(self.home.lock_folder, 'PerformanceLab', 'reports')

    def test_the_owner_switches_the_lab_on_and_a_run_leaves_a_private_report(self):
        app, window, lab = self.switch_on()
        x, y, width, height = harness.frame(lab)
        self.assertLessEqual(abs(width - 1120), 2, 'the content is 1120 wide')
        # 780 high with the title bar above it, unless the work area is lower.
        self.assertGreaterEqual(height, min(781, harness.work_area()[3]))
        self.screenshot('lab', (x, y, width, height))

        self.service.run('lab-run', ms=3000)

        def reports():
            folder = self.report_folder
            names = os.listdir(folder) if os.path.isdir(folder) else []
            return names or None
        names = harness.wait_until(reports, harness.EFFECT_TIMEOUT, 'a report file')
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], REPORT_NAME)
        path = os.path.join(self.report_folder, names[0])
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.report_folder).st_mode), 0o700)
        with open(path) as source:
            report = json.load(source)
        self.assertEqual((report['schemaVersion'], report['product'], report['tool']), (1, 'TALVO', LAB_TITLE))
        self.assertLessEqual(len(report['samples']), 660)
        self.screenshot('lab-after-run', harness.frame(lab))

    def test_a_navigation_of_the_main_view_switches_the_lab_off(self):
        app, window, lab = self.switch_on()
        self.service.run('leave', href=harness.HOME_URL + '?otra=1')
        harness.wait_until(lambda: not lab_windows(), harness.EFFECT_TIMEOUT, 'the lab window to hide')
        self.service.wait_report('loaded', frame='main', href=harness.HOME_URL + '?otra=1')
        self.assertEqual(lab_windows(), [], 'the new page does not bring it back')

    def test_hide_hides_both_windows_and_activation_shows_both_again(self):
        app, window, lab = self.switch_on()
        harness.press(window, 'ctrl+h')
        harness.wait_until(lambda: not harness.find_windows() and not lab_windows(), harness.EFFECT_TIMEOUT,
                           'both windows to leave the screen')
        self.assertIsNone(app.process.poll(), 'the application keeps running')
        second = harness.App(self.home, os.path.join(self.artifacts, 'second.log')).start()
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_exit(), 0)
        harness.wait_until(lambda: harness.find_windows() == [window] and lab_windows() == [lab],
                           harness.EFFECT_TIMEOUT, 'both windows back')
