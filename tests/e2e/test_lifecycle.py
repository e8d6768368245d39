"""The application's life: closing and activating the main window again,
every way of quitting during a transfer, the part files an abnormal end
leaves, and a page's file input served by the native file chooser."""

import os
import signal
import time
import uuid

import files_support
import harness

MIB = 1 << 20
# A liveness bound, not a speed goal: quitting waits only for queued work.
QUIT_TIMEOUT = 60
# A liveness bound: the chooser a request brings shows within a second or two.
CHOOSER_SHOWS_WITHIN = 15


def visible_windows(app):
    found = harness.run_tool('xdotool', 'search', '--all', '--onlyvisible', '--pid', str(app.process.pid),
                             check=False).stdout.split()
    return sorted(int(line) for line in found)


def click_close_button(window):
    """Clicks the close button at the right end of the window's title bar."""
    x, y, width, height = harness.frame(window)
    harness.click(x + width - 22, y + 22)


def file_chooser(app, window):
    """The one dialog window the application shows beside its main window,
    if any. Large windows only: a hovered file input shows a tooltip."""
    dialogs = [w for w, f in harness.open_frames(visible_windows(app)) if w != window and min(f[2:]) > 200]
    return dialogs[0] if len(dialogs) == 1 else None


def resident_bytes(pid):
    with open('/proc/%d/status' % pid) as source:
        for line in source:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) * 1024
    raise AssertionError('no VmRSS for process %d' % pid)


class CloseAndReopenTest(harness.ServiceTestCase):

    def second_launch(self):
        second = harness.App(self.home, os.path.join(self.artifacts, 'second.log')).start()
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_exit(), 0)

    def test_a_closed_or_iconified_window_comes_back_at_the_home_frame(self):
        app, window = self.launch_home()
        harness.wait_frame(window, harness.home_frame, 'the home frame')
        ways = [
            ('closed', lambda: click_close_button(window)),
            ('iconified', lambda: harness.run_tool('xdotool', 'windowminimize', '--sync', str(window))),
        ]
        for reason, put_away in ways:
            with self.subTest(reason):
                harness.run_tool('xdotool', 'windowmove', '--sync', str(window), '20', '60')
                harness.wait_until(lambda: harness.frame(window)[:2] != harness.home_frame()[:2],
                                   harness.EFFECT_TIMEOUT, 'the window to move away')
                put_away()
                harness.wait_until(lambda: harness.find_windows() == [], harness.EFFECT_TIMEOUT,
                                   'the window to leave the screen')
                self.assertIsNone(app.process.poll(), 'the application keeps running')
                self.second_launch()
                harness.wait_until(lambda: harness.find_windows() == [window], harness.EFFECT_TIMEOUT,
                                   'the same window back')
                self.assertNotIn('_NET_WM_STATE_HIDDEN', harness.window_states(window))
                harness.wait_frame(window, harness.home_frame, 'the home frame again')


class QuitTest(harness.ServiceTestCase):
    """Each way of quitting, in the middle of a 100 MiB transfer."""

    def test_every_way_of_quitting_removes_the_part_file_keeps_finished_files_and_exits_0(self):
        ways = [
            ('ctrl+q', lambda app, window: harness.press(window, 'ctrl+q')),
            ('SIGTERM', lambda app, window: app.process.send_signal(signal.SIGTERM)),
            ('SIGINT', lambda app, window: app.process.send_signal(signal.SIGINT)),
            ('SIGHUP', lambda app, window: app.process.send_signal(signal.SIGHUP)),
        ]
        for reason, quit_app in ways:
            with self.subTest(reason):
                self.home = harness.Home()
                self.addCleanup(self.home.remove)
                app, window = self.launch_home()
                page = files_support.FilePage(self.service)
                page.wait_ready()
                self.assertTrue(page.send(5000, seed=3, name='terminado.bin')['ok'])
                folder = os.path.join(self.home.desktop, files_support.FOLDER_NAME)
                page.start('send', size=100 * MIB, seed=4, name='grande.bin', via='api')

                def growing_part_file():
                    parts = [name for name in os.listdir(folder) if files_support.PART_FILE.match(name)]
                    return parts and os.stat(os.path.join(folder, parts[0])).st_size >= 4 * MIB
                harness.wait_until(growing_part_file, files_support.SEND_TIMEOUT, 'a part file with 4 MiB in it')
                quit_app(app, window)
                self.assertEqual(app.wait_exit(QUIT_TIMEOUT), 0, 'see ' + app.log_path)
                self.assertEqual(os.listdir(folder), ['terminado.bin'])
                self.assertEqual(files_support.file_digest(os.path.join(folder, 'terminado.bin')),
                                 files_support.pattern_digest(5000, 3))
                self.service.reset()


class LeftoverPartFilesTest(harness.ServiceTestCase):

    def test_a_part_file_left_by_kill_9_is_gone_at_the_next_start_and_nothing_else(self):
        app, window = self.launch_home()
        page = files_support.FilePage(self.service)
        page.wait_ready()
        page.start('send', size=16 * MIB, seed=5, name='cortado.bin', via='api', holdAt=4 * MIB)
        self.service.wait_report('files-held')
        folder = os.path.join(self.home.desktop, files_support.FOLDER_NAME)
        parts = harness.wait_until(lambda: [n for n in os.listdir(folder) if files_support.PART_FILE.match(n)],
                                   harness.EFFECT_TIMEOUT, 'the part file')
        app.process.kill()
        app.process.wait()
        self.assertEqual(os.listdir(folder), parts, 'kill -9 leaves the part file behind')

        probe = '.talvo-prepare-%s.part' % str(uuid.uuid4()).upper()
        kept = ['.talvo-%s.part' % uuid.uuid4(),  # lower case: not a name we give
                '.talvo-%s.part.bin' % str(uuid.uuid4()).upper(),
                'notas.part']
        for name in [probe] + kept:
            with open(os.path.join(folder, name), 'w') as out:
                out.write('x')
        self.service.reset()
        self.launch_home()
        harness.wait_until(lambda: sorted(os.listdir(folder)) == sorted(kept), harness.EFFECT_TIMEOUT,
                           'only our part and probe files to go; now %s' % os.listdir(folder))


class FileInputTest(harness.ServiceTestCase):

    def test_only_the_home_pages_own_input_opens_the_chooser(self):
        app, window = self.launch_home()
        done = self.service.run('view', name='file-inputs')

        def click_input(where):
            rect = done['inputs'][where]
            harness.click(*harness.viewport_point(window, done['viewport'], rect['x'] + rect['width'] / 2,
                                                  rect['y'] + rect['height'] / 2))
            self.service.wait_report('file-input-click', where=where)

        def chooser():
            return file_chooser(app, window)

        click_input('same-origin')
        time.sleep(2)  # room for a wrong chooser to show before the check
        self.assertIsNone(chooser(), 'a file input inside a frame opened the chooser')

        # An act in a frame counts for 6 seconds (WebKit's user activation lasts
        # 5): until then the page's own input could be a frame's. The chooser
        # opening now also shows that the frames' requests were answered.
        time.sleep(7)
        click_input('main')
        dialog = harness.wait_until(chooser, harness.WINDOW_TIMEOUT, 'the file chooser')
        self.screenshot('chooser', harness.frame(dialog))
        harness.activate(dialog)
        harness.run_tool('xdotool', 'key', '--clearmodifiers', 'Escape')
        harness.wait_until(lambda: chooser() is None, harness.EFFECT_TIMEOUT, 'the chooser to close')
        time.sleep(1)  # room for a wrong change event
        self.assertEqual(self.service.reports('file-input'), [], 'cancelling gave the page files')

        # The input asks for several files; one chosen file arrives, as itself.
        chosen = os.path.join(self.home.root, 'informe de prueba.txt')
        with open(chosen, 'wb') as out:
            out.write(b'x' * 1234)
        click_input('main')
        dialog = harness.wait_until(chooser, harness.WINDOW_TIMEOUT, 'the file chooser again')
        harness.activate(dialog)
        time.sleep(0.5)
        harness.run_tool('xdotool', 'key', '--clearmodifiers', 'ctrl+l')
        harness.run_tool('xdotool', 'type', '--delay', '20', chosen)
        # The location entry completes the typed name from the folder, which
        # loads meanwhile; a Return before that is taken by the completion.
        time.sleep(1)
        harness.run_tool('xdotool', 'key', '--clearmodifiers', 'Return')
        harness.wait_until(lambda: chooser() is None, harness.EFFECT_TIMEOUT, 'the chooser to close')
        self.service.wait_report('file-input', where='main')
        time.sleep(1)  # room for a second change event
        self.assertEqual([report['files'] for report in self.service.reports('file-input')],
                         [[{'name': 'informe de prueba.txt', 'size': 1234}]])

    def test_a_frames_input_attached_to_no_document_gets_no_chooser(self):
        # The frame's script opens the input's chooser as the frame loses the
        # focus, right after the user clicks the page itself: the page's act
        # must not be taken for the frame's. Neither way reaches a window.
        app, window = self.launch_home()
        for how in ('click', 'enter'):
            with self.subTest(how):
                harness.activate(window)
                view = self.service.run('view', name='detached-input', open=how)
                self.assertTrue(view['frameFocused'], 'the frame must hold the focus, or its script never runs')
                # Focus that went into a frame counts as an act in a frame for 6 seconds.
                time.sleep(7)
                rect = view['cover']
                harness.click(*harness.viewport_point(window, view['viewport'], rect['x'] + rect['width'] * 3 / 4,
                                                      rect['y'] + rect['height'] / 2))
                self.service.wait_report('detached-input', open=how, step='opened')
                # Either the chooser shows or the input hears that it gets no
                # files; or WebKit asks for no chooser at all (seen for the
                # dispatched Enter when it follows the click case), and then
                # none shows within the time the chooser took when it did.
                deadline = time.monotonic() + CHOOSER_SHOWS_WITHIN
                while not (file_chooser(app, window)
                           or self.service.reports('detached-input', open=how, step='cancelled')):
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.2)
                self.assertIsNone(file_chooser(app, window),
                                  'a frame\'s input attached to no document opened the chooser')

    def test_a_flood_of_acts_leaves_the_memory_as_it_was(self):
        # Each script click is an act that carries the frame's URL. A first
        # flood with a short URL brings the process to its working size; a
        # request's answer comes once every act before it was handled.
        app, window = self.launch_home()
        flood = {'clicks': 2000}
        self.service.run('act-flood', urlLength=100, **flood)
        self.service.run('request', type='filesPrepare')
        before = resident_bytes(app.process.pid)
        self.service.run('act-flood', urlLength=100000, **flood)
        self.service.run('request', type='filesPrepare')
        grown = resident_bytes(app.process.pid) - before
        self.assertLess(grown, 64 * MIB, 'the acts of a 100 KB URL are kept')
