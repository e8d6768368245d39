"""The home window's frame, kept by the real page's layout reports."""

import time

import harness
import login_support as support


def wait_exactly(window, expected, what):
    """Waits until the window's frame is exactly expected(): the home frame's
    origin is rounded down, which a tolerance would not tell apart."""
    seen = {}

    def probe():
        seen['frame'], seen['expected'] = harness.frame(window), expected()
        return seen['frame'] == seen['expected']
    try:
        harness.wait_until(probe, harness.EFFECT_TIMEOUT, what)
    except AssertionError as error:
        raise AssertionError('%s; last frame %s, expected %s' % (error, seen['frame'], seen['expected'])) from None


def settle_reports(service, quiet=1.0):
    """Waits until the page has sent no layout report for quiet seconds."""
    def quiet_now():
        count = len(service.reports('home-layout'))
        time.sleep(quiet)
        return len(service.reports('home-layout')) == count
    harness.wait_until(quiet_now, harness.PAGE_TIMEOUT, 'the page to stop reporting its layout')


class HomeFrameTest(harness.ServiceTestCase):

    def layout_reports(self, after):
        return [r for r in self.service.reports('home-layout') if r['seq'] > after]

    def test_the_window_takes_the_home_frame_at_launch_and_when_the_workspace_is_left(self):
        app, window = self.launch_home()
        wait_exactly(window, harness.home_frame, 'the home frame at launch')
        self.service.run('presentation', call='setWorkspace', value=True)
        harness.wait_frame(window, harness.work_area, 'the workspace')
        self.service.run('presentation', call='setWorkspace', value=False)
        wait_exactly(window, harness.home_frame, 'the home frame after the workspace')

    def test_the_pages_layout_reports_are_accepted_and_put_a_moved_window_back(self):
        app, window = self.launch_home()
        first = self.service.wait_report('home-layout')
        self.assertEqual({key: first[key] for key in ('version', 'tab', 'view', 'width')},
                         {'version': 2, 'tab': 'code', 'view': 'code', 'width': harness.HOME_SIZE[0]})
        self.assertGreaterEqual(first['height'], 200)
        wait_exactly(window, harness.home_frame, 'the home frame')
        tab = support.AccountTab(self.service, window)

        def open_account():
            tab.open()

        def reload():
            harness.press(window, 'ctrl+r')

        def report_for_the_other_tab():
            # The reloaded page shows the code tab and has said so.
            self.service.run('post', body={'type': 'homeLayout', 'version': 2, 'tab': 'account', 'view': 'login',
                                           'width': first['width'], 'height': first['height']})
            self.service.run('request', type='credentialLoad')  # answered after the report was handled

        steps = [
            ('the account tab opens', open_account, {'tab': 'account', 'view': 'login'}),
            ('a reload on the account tab: the new page is on the code tab and says so before reporting',
             reload, {'tab': 'code', 'view': 'code'}),
            ('a report for a tab the application does not hold is refused', report_for_the_other_tab, None),
        ]
        for reason, act, report in steps:
            with self.subTest(reason):
                # The page may report again a little after a load (each start
                # of its native UI does); such a report puts the window back
                # by right, so the window is moved once the page is quiet.
                settle_reports(self.service)
                home = harness.home_frame()

                def moved_away():
                    if harness.frame(window)[:2] != home[:2]:
                        return True
                    # The last step's put-back may still be under way and
                    # undo a move: the window is moved again until it stays.
                    harness.run_tool('xdotool', 'windowmove', str(window), '20', '60')
                    return False

                harness.run_tool('xdotool', 'windowmove', '--sync', str(window), '20', '60')
                harness.wait_until(moved_away, harness.EFFECT_TIMEOUT, 'the window to move away')
                moved = harness.frame(window)
                mark = max([r['seq'] for r in self.service.reports()], default=0)
                act()
                if report is None:
                    time.sleep(1)  # room for a wrong move to show before the check
                    self.assertEqual(harness.frame(window), moved)
                    continue
                sent = harness.wait_until(lambda: [r for r in self.layout_reports(mark)
                                                   if r['tab'] == report['tab'] and r['view'] == report['view']],
                                          harness.PAGE_TIMEOUT, 'the page to report %s' % report)[-1]
                self.assertEqual(sent['width'], harness.HOME_SIZE[0])
                wait_exactly(window, harness.home_frame, 'the home frame again')
