"""The application on Wayland (run.py --wayland: a headless weston, no X
display). No tool there lists, moves or clicks windows, so these tests learn
what happened from what the page reports (its viewport, its screen, its
visibility), from the files on disk and from the application's processes.
The compositor places every window; the home window gets the home size only.
"""

import os
import stat

import files_support
import harness
import test_lab_faults  # web_processes(); a module import brings none of its tests here

APPLICATION_ID = 'com.talvo.zudud111.control'
SCREEN = (1280, 800)  # tests/sealed.py's default screen


def page_window(service):
    """The page's view "window": viewport, screen, visibility and the viewport
    sizes it was given since the last ask."""
    return service.run('view', name='window')


def wait_viewport(service, size, what):
    """Waits until the page's viewport is size (width, height); returns the
    sizes the page was given on the way, the last one included."""
    seen = []

    def probe():
        view = page_window(service)
        seen.extend((s['width'], s['height']) for s in view['seen'])
        return (view['viewport']['width'], view['viewport']['height']) == size
    try:
        harness.wait_until(probe, harness.EFFECT_TIMEOUT, what)
    except AssertionError as error:
        raise AssertionError('%s; sizes seen %s, expected %s' % (error, seen, size)) from None
    return seen


def run_action(name):
    """Activates one of the application's actions (its menu commands) over
    the session bus, as the application menu does."""
    harness.run_tool('gdbus', 'call', '--session', '--dest', APPLICATION_ID, '--object-path',
                     '/' + APPLICATION_ID.replace('.', '/'), '--method', 'org.gtk.Actions.Activate', name, '[]', '{}')


class WaylandHomeTest(harness.ServiceTestCase):

    def launch_home(self):
        """Starts the application and waits until the home page has loaded,
        been initialised and is shown; returns the application."""
        app = self.launch()

        def running_and_loaded():
            if app.process.poll() is not None:
                raise AssertionError('the application ended (%d); see %s' % (app.process.returncode, app.log_path))
            return self.service.reports('loaded', frame='main', href=harness.HOME_URL)
        harness.wait_until(running_and_loaded, harness.WINDOW_TIMEOUT, 'the home page')
        self.service.wait_report('initialize')
        harness.wait_until(lambda: page_window(self.service)['visibility'] == 'visible', harness.EFFECT_TIMEOUT,
                           'the page to be shown')
        return app

    def home_viewport(self):
        """The home viewport: the home size without the title bar."""
        view = page_window(self.service)['viewport']
        bar = harness.HOME_SIZE[1] - view['height']
        self.assertEqual(view['width'], harness.HOME_SIZE[0])
        self.assertTrue(0 < bar < 100, 'a title bar of %d points' % bar)
        return (view['width'], view['height'])

    def test_the_home_page_is_initialised_once_in_a_window_of_the_home_size(self):
        app = self.launch_home()
        layout = self.service.wait_report('home-layout')
        self.assertEqual({key: layout[key] for key in ('tab', 'view', 'width')},
                         {'tab': 'code', 'view': 'code', 'width': harness.HOME_SIZE[0]})
        self.home_viewport()
        view = page_window(self.service)
        self.assertEqual((view['screen']['width'], view['screen']['height']), SCREEN)
        initialize = self.service.reports('initialize')
        self.assertEqual([(r['first'], r['calls']) for r in initialize], [(True, 1)])
        self.assertEqual(len(self.service.reports('loaded')), 1)
        # The page runs in WebKit's sandbox here too: its web process, in a
        # network and mount namespace of its own, reaches the compositor only
        # through the socket file bound into the sandbox.
        [web] = test_lab_faults.web_processes(app.process.pid)
        for kind in ('mnt', 'net'):
            self.assertNotEqual(os.readlink('/proc/%d/ns/%s' % (web, kind)),
                                os.readlink('/proc/%d/ns/%s' % (app.process.pid, kind)), kind)
        inside = '/proc/%d/root%s' % (web, os.path.join(self.home.variables['XDG_RUNTIME_DIR'],
                                                         os.environ['WAYLAND_DISPLAY']))
        self.assertTrue(stat.S_ISSOCK(os.stat(inside).st_mode), inside)

    def test_workspace_and_full_screen_as_the_page_sees_them(self):
        self.launch_home()
        home = self.home_viewport()
        bar = harness.HOME_SIZE[1] - home[1]
        page_window(self.service)
        workspace = (SCREEN[0], SCREEN[1] - bar)  # the whole monitor: Wayland tells of no work area
        # The workspace and the home window are sizes asked for, which the page
        # is given straight: no other size on the way, such as a retry of a
        # move that the compositor ignores. Around full screen GTK itself
        # passes through a size with or without its shadow margins.
        steps = [
            ('setWorkspace', True, workspace, True),
            ('setWorkspace', False, home, True),
            ('setFullscreen', True, SCREEN, False),
            ('setFullscreen', False, home, False),
        ]
        for call, value, size, straight in steps:
            with self.subTest(call=call, value=value):
                self.assertTrue(self.service.run('presentation', call=call, value=value)['sent'])
                seen = wait_viewport(self.service, size, '%s(%s)' % (call, value))
                if straight:
                    self.assertEqual(set(seen), {size}, seen)

    def test_a_second_launch_exits_and_shows_the_hidden_first_again(self):
        app = self.launch_home()
        run_action('hide')
        hidden = self.service.wait_report('visibility', state='hidden')

        second = harness.App(self.home, os.path.join(self.artifacts, 'second.log')).start()
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_exit(), 0)
        harness.wait_until(lambda: [r for r in self.service.reports('visibility', state='visible')
                                    if r['seq'] > hidden['seq']], harness.EFFECT_TIMEOUT, 'the page shown again')
        self.assertIsNone(app.process.poll())
        self.home_viewport()


class WaylandFileTest(files_support.FileReceptionCase):

    @classmethod
    def wait_shown(cls):
        """No tool finds the window here; the page's file hooks show that the
        page runs."""

    def test_a_sent_file_arrives_byte_identical(self):
        size, seed, name = 3 * files_support.MIB + 5, 21, 'wayland.bin'
        done = self.page.send(size, seed=seed, name=name)
        self.assertEqual(done.get('saved'), {'name': name, 'path': os.path.join(self.folder, name), 'bytes': size},
                         done.get('error'))
        path = os.path.join(self.folder, name)
        self.assertEqual(files_support.file_digest(path), files_support.pattern_digest(size, seed))
        self.assertEqual(self.entries(), [name])
