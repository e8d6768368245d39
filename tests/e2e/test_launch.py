"""Start-up: the home page, the single running copy, the lock holder that
always becomes the application, and the offline page."""

import os
import shutil
import stat
import subprocess

import harness


class HomePageTest(harness.ServiceTestCase):

    def test_the_home_page_shows_in_the_home_window_and_is_initialised_once(self):
        app, window = self.launch_home()
        loaded = self.service.wait_report('loaded', frame='main')
        self.assertEqual(loaded['globals'], {
            'talvoNativeFiles': True,
            'talvoFileBridgeVersion': 2,
            'talvoAppVersion': '1.1',
            'talvoReleaseLabel': 'TALVO OFICIAL 1.1',
            'talvoPerformanceLabRequiresOwner': True,
            'talvoPerformanceLabAvailable': True,
            'talvoPerformanceLabInitialEnabled': False,
        })
        self.service.wait_report('lab-enable', enabled=False)
        harness.wait_frame(window, harness.home_frame, 'the home frame')

        # The page's blue accent shows once the page has been painted.
        def painted():
            shot = self.screenshot('home', harness.frame(window))
            return shot if shot.count_near((0x2f, 0x80, 0xed)) > 50 else None
        image = harness.wait_until(painted, harness.PAGE_TIMEOUT, 'the painted home page')
        self.assertGreater(len(image.colours()), 16, 'the window looks blank')

        initialize = self.service.reports('initialize')
        self.assertEqual([(r['first'], r['calls']) for r in initialize], [(True, 1)])
        self.assertEqual(len(self.service.reports('loaded')), 1)

    def test_the_http_cache_folder_is_private_also_when_an_older_build_left_it_open(self):
        cache = os.path.join(self.home.cache, 'talvo-control', 'webkit')
        os.makedirs(cache)
        for folder in (cache, os.path.dirname(cache)):
            os.chmod(folder, 0o755)
        self.launch_home()

        # The folder that WebKit keeps its HTTP disk cache in, wherever that is.
        def used():
            return sorted(path for path, folders, _ in os.walk(self.home.cache) if 'WebKitCache' in folders)
        self.assertEqual(harness.wait_until(used, harness.EFFECT_TIMEOUT, 'the HTTP disk cache'), [cache])
        self.assertEqual(stat.S_IMODE(os.stat(cache).st_mode), 0o700)

    def test_a_second_launch_exits_and_brings_the_first_to_the_front(self):
        app, window = self.launch_home()
        other = subprocess.Popen(['xmessage', '-name', 'talvo-e2e-otra', '-geometry', '300x80+20+60', 'otra ventana'],
                                 env=self.home.environ(), start_new_session=True)
        self.addCleanup(harness.stop_process, other)
        def other_window():
            found = harness.run_tool('xdotool', 'search', '--onlyvisible', '--classname', 'talvo-e2e-otra',
                                     check=False).stdout.split()
            return int(found[0]) if found else None
        other_id = harness.wait_until(other_window, harness.WINDOW_TIMEOUT, 'the other window')
        harness.activate(other_id)
        self.assertEqual(harness.active_window(), other_id)

        second = harness.App(self.home, os.path.join(self.artifacts, 'second.log')).start()
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_exit(), 0)
        harness.wait_until(lambda: harness.active_window() == window, harness.EFFECT_TIMEOUT,
                           'the first window to become active')
        self.assertEqual(harness.find_windows(), [window])
        self.assertIsNone(app.process.poll())

    def test_a_symbolic_link_at_the_lock_path_ends_the_launch_without_a_window(self):
        os.makedirs(self.home.lock_folder)
        os.symlink(os.path.join(self.home.root, 'elsewhere'),
                   os.path.join(self.home.lock_folder, 'cloud-controller.lock'))
        app = self.launch()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(harness.find_windows(), [])
        self.assertEqual(self.service.reports('loaded'), [])
        self.assertFalse(os.path.exists(os.path.join(self.home.root, 'elsewhere')))


# A session bus that refuses to let anyone own the application id.
REFUSING_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <deny own="com.talvo.zudud111.control"/>
  </policy>
</busconfig>
"""


class BusOverride:
    """A home whose application runs with another session bus address."""

    def __init__(self, home, address):
        self.home, self.address = home, address

    def environ(self):
        return dict(self.home.environ(), DBUS_SESSION_BUS_ADDRESS=self.address)


def window_of(app):
    """Waits for the one visible main window of this application process."""
    def probe():
        if app.process.poll() is not None:
            raise AssertionError('the application ended (%d) before showing its window; see %s'
                                 % (app.process.returncode, app.log_path))
        found = harness.run_tool('xdotool', 'search', '--all', '--onlyvisible', '--pid', str(app.process.pid),
                                 '--name', '^%s$' % harness.WINDOW_TITLE, check=False).stdout.split()
        return int(found[0]) if len(found) == 1 else None
    return harness.wait_until(probe, harness.WINDOW_TIMEOUT, 'the window of process %d' % app.process.pid)


class LockHolderTest(harness.AppTestCase):
    """The process that holds the lock runs as the application and exits 0,
    whatever the session bus says about the application id."""

    def quit(self, app, window):
        harness.press(window, 'ctrl+q')
        self.assertEqual(app.wait_exit(), 0, 'see ' + app.log_path)

    def test_copies_under_two_data_folders_both_run_and_exit_0(self):
        first = self.launch()
        first_window = window_of(first)
        other_home = harness.Home()
        self.addCleanup(other_home.remove)
        second = harness.App(other_home, os.path.join(self.artifacts, 'second.log')).start()
        self.addCleanup(second.stop)
        second_window = window_of(second)
        self.assertNotEqual(first_window, second_window)

        self.quit(second, second_window)
        self.assertIsNone(first.process.poll(), 'the first copy still runs')
        self.quit(first, first_window)

    def test_the_lock_holder_runs_without_the_application_id_on_the_bus(self):
        refusing = os.path.join(self.home.root, 'refusing-bus.conf')
        os.makedirs(os.path.join(self.home.root, 'refusing-bus'))
        with open(refusing, 'w') as out:
            out.write(REFUSING_BUS_CONFIG % os.path.join(self.home.root, 'refusing-bus'))
        daemon = subprocess.Popen(['dbus-daemon', '--nofork', '--print-address', '--config-file', refusing],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  start_new_session=True)
        self.addCleanup(daemon.stdout.close)
        self.addCleanup(harness.stop_process, daemon)
        address = daemon.stdout.readline().strip()
        self.assertTrue(address, 'the refusing bus did not start')

        buses = [
            ('no session bus at all', 'unix:path=' + os.path.join(self.home.root, 'no-bus')),
            ('a bus that refuses the application id', address),
        ]
        for reason, bus in buses:
            with self.subTest(reason):
                log = os.path.join(self.artifacts, reason.replace(' ', '-') + '.log')
                app = harness.App(BusOverride(self.home, bus), log).start()
                self.addCleanup(app.stop)
                self.quit(app, window_of(app))


class LaunchWithoutResourcesTest(harness.AppTestCase):
    """The resources are looked for beside the executable only, never in the
    source tree the build came from."""

    def test_a_copy_without_its_resource_folder_ends_without_a_window(self):
        bin_dir = os.path.join(self.home.root, 'install', 'bin')
        os.makedirs(bin_dir)
        binary = os.path.join(bin_dir, 'talvo-control')
        shutil.copy2(harness.app_binary(), binary)
        app = self.launch(binary)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(harness.find_windows(), [])
        with open(app.log_path) as log:
            self.assertIn('no resource folder', log.read())


# A start-up script added for this test only: on a page that is not HTTPS (the
# offline page) it posts a full-screen request through the page's bridge and
# marks the page magenta once it has.
OFFLINE_PROBE = r"""
(function () {
  if (location.protocol === 'https:' || document.getElementById('sonda-e2e')) return;
  window.webkit.messageHandlers.talvoMac.postMessage({type: 'fullscreen', value: true});
  const mark = document.createElement('div');
  mark.id = 'sonda-e2e';
  mark.style.cssText = 'position:fixed;left:0;top:0;width:48px;height:48px;z-index:9;background:#ff00ff';
  document.documentElement.appendChild(mark);
})();
"""


class OfflineTest(harness.AppTestCase):
    """Starts the application before the service."""

    def test_the_offline_page_shows_ignores_posts_and_reconnect_loads_the_home_page(self):
        binary = harness.installed_copy(os.path.join(self.home.root, 'install'), OFFLINE_PROBE)
        app = self.launch(binary)
        window = app.wait_window()

        def offline_page_with_probe():
            shot = self.screenshot('offline', harness.frame(window))
            marked = shot.count_near((0xff, 0x00, 0xff)) > 100
            return shot if shot.dominant() == harness.OFFLINE_BACKGROUND and marked else None
        harness.wait_until(offline_page_with_probe, harness.PAGE_TIMEOUT, 'the offline page with the probe mark')

        service = harness.Service(os.path.join(self.artifacts, 'devservice.log'))
        service.start()
        self.addCleanup(service.stop)
        harness.press(window, 'ctrl+r')
        service.wait_report('loaded', frame='main', href=harness.HOME_URL)
        service.wait_report('initialize')

        # The offline page's full-screen request was dropped: a later workspace
        # request from the home page fills the work area, not the monitor.
        service.run('post', body={'type': 'workspace', 'value': True})
        harness.wait_frame(window, harness.work_area, 'the workspace frame, not full screen')
