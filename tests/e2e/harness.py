"""Helpers for the end-to-end tests of TALVO Control.

The tests run inside the sealed environment (tests/sealed.py) that run.py
enters: a private network namespace, one Xvfb display with openbox (in the
Wayland leg a headless weston, where the X facts below cannot be read), a
private D-Bus session and an unlocked keyring. Everything here reads the build from the
variables run.py exports (TALVO_E2E_*), and keeps each test's files in a fresh
temporary home. Waits poll with generous time-outs; nothing asserts on elapsed
time.
"""

import json
import os
import shutil
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import sealed  # noqa: E402  (tests/sealed.py: the home folders)

WINDOW_TITLE = 'TALVO Control'
HOME_URL = 'https://localhost/trial/1.1.1/preview'
HOME_SIZE = (385, 506)
OFFLINE_BACKGROUND = (0x12, 0x19, 0x23)

# Time-outs in seconds: generous, so that a slow machine is never a failure.
SERVICE_TIMEOUT = 60
WINDOW_TIMEOUT = 90
PAGE_TIMEOUT = 90
EFFECT_TIMEOUT = 30


def env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(name + ' is not set: run the tests through tests/e2e/run.py')
    return value


def build_dir():
    return env('TALVO_E2E_BUILD')


def app_binary():
    return os.path.join(build_dir(), 'bin', 'talvo-control')


def devservice_binary():
    return os.path.join(build_dir(), 'devservice', 'talvo-devservice')


def artifact_dir(test):
    """A folder for one test's logs and screenshots."""
    path = os.path.join(env('TALVO_E2E_ARTIFACTS'), test.id().split('.', 1)[-1])
    os.makedirs(path, exist_ok=True)
    return path


def wait_until(probe, timeout, what, interval=0.2):
    """Polls probe() until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out after %ss waiting for %s' % (timeout, what))
        time.sleep(interval)


def run_tool(*args, check=True):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError('%s failed (%d): %s' % (' '.join(args), result.returncode, result.stderr.strip()))
    return result


def stop_process(process, timeout=15):
    """Ends a process that this harness started in its own process group."""
    if process.poll() is not None:
        return process.returncode
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return process.wait()
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        return process.wait()


class Home:
    """A fresh home for one application run: XDG folders, a desktop folder with
    a non-default name, and a default browser (also the folder opener) that
    records what it is asked to open."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix='talvo-e2e-home-')
        self.variables = sealed.home_environ(self.root)
        self.config = self.variables['XDG_CONFIG_HOME']
        self.data = self.variables['XDG_DATA_HOME']
        self.cache = self.variables['XDG_CACHE_HOME']
        self.desktop = os.path.join(self.root, 'Escritorio')
        self.opened_file = os.path.join(self.root, 'opened.txt')
        for path in (self.desktop, os.path.join(self.data, 'applications')):
            os.makedirs(path)
        with open(os.path.join(self.config, 'user-dirs.dirs'), 'w') as out:
            out.write('XDG_DESKTOP_DIR="$HOME/Escritorio"\n')
        self._install_browser()

    def _install_browser(self):
        recorder = os.path.join(self.root, 'record-open')
        with open(recorder, 'w') as out:
            out.write('#!/bin/sh\nprintf \'%%s\\n\' "$1" >> \'%s\'\n' % self.opened_file)
        os.chmod(recorder, 0o755)
        with open(os.path.join(self.data, 'applications', 'talvo-e2e-browser.desktop'), 'w') as out:
            out.write('[Desktop Entry]\nType=Application\nName=Navegador de pruebas\n'
                      'Exec=%s %%u\nNoDisplay=true\n'
                      'MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n' % recorder)
        with open(os.path.join(self.config, 'mimeapps.list'), 'w') as out:
            out.write('[Default Applications]\n')
            for kind in ('x-scheme-handler/http', 'x-scheme-handler/https', 'inode/directory'):
                out.write('%s=talvo-e2e-browser.desktop\n' % kind)

    @property
    def lock_folder(self):
        return os.path.join(self.data, 'TALVO-Trial-1.1.1', 'Control')

    def environ(self):
        """The sealed environment with this home's folders."""
        return dict(os.environ, **self.variables)

    def opened(self):
        """The URLs the recorded browser was given, in order."""
        try:
            with open(self.opened_file) as source:
                return [line.rstrip('\n') for line in source if line.strip()]
        except FileNotFoundError:
            return []

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Service:
    """The development service on 127.0.0.1:443 in test mode (serving www, or
    its own pages), with a client that trusts its certificate for "localhost"
    and nothing else."""

    def __init__(self, log_path, www=None):
        self.cert_dir = env('TALVO_E2E_CERT_DIR')
        self.log_path = log_path
        self.www = www
        self.process = None
        self._context = None

    def start(self):
        """Starts the service and returns once its ready file says that it
        serves on port 443; its output goes to the log."""
        ready_dir = tempfile.mkdtemp(prefix='talvo-e2e-service-')
        ready_file = os.path.join(ready_dir, 'ready')
        args = [devservice_binary(), '--e2e', '--port', '443', '--cert-dir', self.cert_dir, '--ready-file', ready_file]
        args += ['--www', self.www] if self.www else []
        try:
            with open(self.log_path, 'a') as log:
                self.process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

            def ready():
                if self.process.poll() is not None:
                    raise AssertionError('the development service ended (%d) before it was ready; see %s'
                                         % (self.process.returncode, self.log_path))
                return os.path.exists(ready_file)
            wait_until(ready, SERVICE_TIMEOUT, 'the development service', interval=0.05)
            with open(ready_file) as source:
                port = source.read()
        except BaseException:
            self.stop()
            raise
        finally:
            shutil.rmtree(ready_dir, ignore_errors=True)
        if port != '443\n':
            self.stop()
            raise AssertionError('the development service\'s ready file says %r, not port 443' % port)
        self._context = ssl.create_default_context(cafile=os.path.join(self.cert_dir, 'localhost.pem'))

    def stop(self):
        if self.process:
            stop_process(self.process)
            self.process = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request('https://localhost' + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(request, context=self._context, timeout=30) as response:
            text = response.read()
        return json.loads(text) if text else None

    def reset(self):
        self.call('DELETE', '/e2e/reports')
        self.call('DELETE', '/e2e/requests')
        self.call('POST', '/e2e/commands/take')

    def reports(self, kind=None, **fields):
        found = []
        for report in self.call('GET', '/e2e/reports'):
            if kind is not None and report.get('kind') != kind:
                continue
            if all(report.get(key) == value for key, value in fields.items()):
                found.append(report)
        return found

    def wait_report(self, kind, timeout=PAGE_TIMEOUT, **fields):
        try:
            return wait_until(lambda: self.reports(kind, **fields), timeout,
                              'a page report %s %s' % (kind, fields))[0]
        except AssertionError as error:
            raise AssertionError('%s; reports so far: %s' % (error, self.reports())) from None

    def requests(self):
        return self.call('GET', '/e2e/requests')

    def run(self, action, timeout=PAGE_TIMEOUT, **fields):
        """Queues a command for the page's main frame and waits for its outcome."""
        command = dict(fields, action=action, id=uuid.uuid4().hex)
        self.call('POST', '/e2e/commands', command)
        done = self.wait_report('done', timeout, id=command['id'])
        if 'error' in done:
            raise AssertionError('the page could not carry out %s: %s' % (action, done['error']))
        return done


class App:
    """One run of the application in a home, its output kept as an artefact."""

    def __init__(self, home, log_path, binary=None):
        self.home = home
        self.log_path = log_path
        self.binary = binary or app_binary()
        self.process = None
        self.window = None

    def start(self):
        log = open(self.log_path, 'a')
        self.process = subprocess.Popen([self.binary], env=self.home.environ(), stdout=log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        return self

    def wait_window(self):
        def probe():
            if self.process.poll() is not None:
                raise AssertionError('the application ended (%d) before showing its window; see %s'
                                     % (self.process.returncode, self.log_path))
            windows = find_windows()
            return windows[0] if len(windows) == 1 else None
        self.window = wait_until(probe, WINDOW_TIMEOUT, 'the window "%s"' % WINDOW_TITLE)
        return self.window

    def wait_exit(self, timeout=WINDOW_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError('the application did not end within %ss' % timeout) from None

    def stop(self):
        if self.process:
            stop_process(self.process)


def installed_copy(root, extra_script):
    """An installed layout (bin/, share/talvo-control/ and the web extension
    in lib/talvo-control/) of the built application whose resources carry
    extra_script after the last start-up script. Returns the copied
    executable."""
    source = os.path.join(build_dir(), 'share', 'talvo-control')
    share = os.path.join(root, 'share', 'talvo-control')
    shutil.copytree(source, share)
    shutil.copytree(os.path.join(build_dir(), 'lib', 'talvo-control'), os.path.join(root, 'lib', 'talvo-control'))
    with open(os.path.join(share, 'home-window-size.js'), 'a') as out:
        out.write('\n' + extra_script)
    os.makedirs(os.path.join(root, 'bin'))
    binary = os.path.join(root, 'bin', 'talvo-control')
    shutil.copy2(app_binary(), binary)
    return binary


# X11 facts, read with the standard X tools.

def find_windows():
    result = run_tool('xdotool', 'search', '--onlyvisible', '--name', '^%s$' % WINDOW_TITLE, check=False)
    return [int(line) for line in result.stdout.split()]


def active_window():
    result = run_tool('xdotool', 'getactivewindow', check=False)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def _cardinals(window, name):
    args = ['xprop', '-root', name] if window is None else ['xprop', '-id', str(window), name]
    text = run_tool(*args, check=False).stdout
    if '=' not in text:
        return []
    return [int(part) for part in text.split('=', 1)[1].replace(',', ' ').split()]


def open_frames(windows):
    """The frames of those windows that are still open, in their order: a
    window listed a moment ago may have closed since (a dialog being
    answered, a tooltip)."""
    frames = []
    for window in windows:
        try:
            frames.append((window, frame(window)))
        except WindowGone:
            continue
    return frames


def window_states(window):
    text = run_tool('xprop', '-id', str(window), '_NET_WM_STATE', check=False).stdout
    return text.split('=', 1)[1].replace(',', ' ').split() if '=' in text else []


def is_fullscreen(window):
    return '_NET_WM_STATE_FULLSCREEN' in window_states(window)


class WindowGone(AssertionError):
    """The window closed before it could be measured."""


def frame(window):
    """The window's outer frame (x, y, width, height) on screen: title bar
    included whether the window manager or the toolkit draws it, and the
    toolkit's invisible shadow margins left out. WindowGone when there is no
    such window (any more)."""
    try:
        info = run_tool('xwininfo', '-id', str(window)).stdout
    except AssertionError as failure:
        if 'No such window' in str(failure):
            raise WindowGone(str(failure)) from None
        raise
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(':')
        values[key] = value.strip()
    x, y = int(values['Absolute upper-left X']), int(values['Absolute upper-left Y'])
    width, height = int(values['Width']), int(values['Height'])
    wm = _cardinals(window, '_NET_FRAME_EXTENTS') or [0, 0, 0, 0]
    toolkit = _cardinals(window, '_GTK_FRAME_EXTENTS') or [0, 0, 0, 0]
    left, right, top, bottom = (wm[i] - toolkit[i] for i in range(4))
    return (x - left, y - top, width + left + right, height + top + bottom)


def work_area():
    return tuple(_cardinals(None, '_NET_WORKAREA')[:4])


def screen_size():
    info = run_tool('xwininfo', '-root').stdout
    values = dict(line.strip().partition(':')[::2] for line in info.splitlines() if ':' in line)
    return (int(values['Width']), int(values['Height']))


def home_frame():
    """Where the home window belongs: 385 x 506 centred in the work area."""
    x, y, width, height = work_area()
    w, h = min(HOME_SIZE[0], width), min(HOME_SIZE[1], height)
    return (x + (width - w) // 2, y + (height - h) // 2, w, h)


def near(actual, expected, tolerance=2):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def wait_frame(window, expected, what, fullscreen=False):
    """Waits until the window's frame is near expected() (both read afresh
    each time) and its full-screen state is as given."""
    seen = {}

    def probe():
        seen['frame'], seen['fullscreen'] = frame(window), is_fullscreen(window)
        seen['expected'] = expected()
        return seen['fullscreen'] == fullscreen and near(seen['frame'], seen['expected'])
    try:
        wait_until(probe, EFFECT_TIMEOUT, what)
    except AssertionError as error:
        raise AssertionError('%s; last frame %s, full screen %s, expected %s, full screen %s'
                             % (error, seen['frame'], seen['fullscreen'], seen['expected'], fullscreen)) from None


def activate(window):
    run_tool('xdotool', 'windowactivate', '--sync', str(window))


def press(window, keys):
    activate(window)
    run_tool('xdotool', 'key', '--clearmodifiers', keys)


def click(x, y):
    run_tool('xdotool', 'mousemove', '--sync', str(int(x)), str(int(y)), 'click', '1')


def viewport_point(window, viewport, x, y):
    """Screen position of a point in the page's viewport; the viewport fills
    the window's width and lies at its bottom."""
    left, top, width, height = frame(window)
    return (left + (width - viewport['width']) / 2 + x, top + height - viewport['height'] + y)


def click_link(window, view, name):
    """Clicks the middle of the link that a page view reported under name."""
    rect = view['links'][name]
    click(*viewport_point(window, view['viewport'], rect['x'] + rect['width'] / 2, rect['y'] + rect['height'] / 2))


class Image:
    """A screen grab as RGB bytes."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def grab(cls, rect):
        x, y, width, height = rect
        ppm = subprocess.run(['import', '-silent', '-window', 'root', '-crop', '%dx%d+%d+%d' % (width, height, x, y),
                              '-depth', '8', 'ppm:-'], stdout=subprocess.PIPE, check=True, timeout=60).stdout
        fields, position = [], 0
        while len(fields) < 4:  # magic, width, height, maximum; comments skipped
            while ppm[position:position + 1].isspace():
                position += 1
            if ppm[position:position + 1] == b'#':
                position = ppm.index(b'\n', position)
                continue
            end = position
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[position:end])
            position = end
        if fields[0] != b'P6' or fields[3] != b'255':
            raise AssertionError('unexpected screen grab format %r' % fields)
        width, height = int(fields[1]), int(fields[2])
        return cls(width, height, ppm[position + 1:position + 1 + width * height * 3])

    def colours(self):
        counts = {}
        for i in range(0, len(self.rgb), 3):
            pixel = self.rgb[i:i + 3]
            counts[pixel] = counts.get(pixel, 0) + 1
        return counts

    def dominant(self):
        counts = self.colours()
        return tuple(max(counts, key=counts.get))

    def count_near(self, colour, tolerance=4):
        return sum(n for pixel, n in self.colours().items()
                   if all(abs(p - c) <= tolerance for p, c in zip(pixel, colour)))

    def save_png(self, path):
        rows = b''.join(b'\x00' + self.rgb[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, data):
            return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
        with open(path, 'wb') as out:
            out.write(b'\x89PNG\r\n\x1a\n')
            out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b'IDAT', zlib.compress(rows, 6)))
            out.write(chunk(b'IEND', b''))


class AppTestCase(unittest.TestCase):
    """A test with a fresh home, an artefact folder and clean-up of every
    process it starts."""

    def setUp(self):
        self.artifacts = artifact_dir(self)
        self.home = Home()
        self.addCleanup(self.home.remove)

    def launch(self, binary=None):
        app = App(self.home, os.path.join(self.artifacts, 'app.log'), binary).start()
        self.addCleanup(app.stop)
        return app

    def screenshot(self, name, rect):
        image = Image.grab(rect)
        image.save_png(os.path.join(self.artifacts, name + '.png'))
        return image


class ServiceTestCase(AppTestCase):
    """Tests that share one development service per class; its records are
    cleared before each test."""

    service = None

    @classmethod
    def setUpClass(cls):
        log = os.path.join(env('TALVO_E2E_ARTIFACTS'), cls.__name__ + '-devservice.log')
        cls.service = Service(log)
        cls.service.start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        super().setUp()
        self.service.reset()

    def launch_home(self):
        """Starts the application and waits until the home page has loaded
        and been initialised; returns the application and its window."""
        app = self.launch()
        window = app.wait_window()
        self.service.wait_report('loaded', frame='main', href=HOME_URL)
        self.service.wait_report('initialize')
        return app, window
