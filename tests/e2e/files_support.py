"""Helpers for the end-to-end tests of file reception.

The page's file hooks (devservice/www/e2e/files.js) take orders posted
as reports {kind: "files-order", to: <hook id>, id, op, ...} and answer with
{kind: "files-done", id, ...}. They build each file from a size and a seed;
pattern_digest() builds the same bytes here, so a test can check a received
file byte for byte without the native file chooser.
"""

import hashlib
import os
import re
import subprocess
import unittest
import urllib.parse
import uuid

import harness

MIB = 1 << 20

FOLDER_NAME = 'talvo archivos'
PART_FILE = re.compile(r'^\.talvo-[0-9A-F-]{36}\.part$')
SEND_TIMEOUT = 900  # a 100 MiB file on a slow, busy machine

_MASK = 0xFFFFFFFF
_SEGMENT = 4096
_WORDS = _SEGMENT // 4
# Multiplying a 32-bit word by this repeats it in every word of a segment.
_REPEAT = int.from_bytes(b'\x01\x00\x00\x00' * _WORDS, 'little')


def _block(seed):
    x = (seed & _MASK) or 0x9E3779B9
    words = []
    for _ in range(_WORDS):
        x ^= (x << 13) & _MASK
        x ^= x >> 17
        x ^= (x << 5) & _MASK
        words.append(x)
    return int.from_bytes(b''.join(w.to_bytes(4, 'little') for w in words), 'little')


def _segment_word(seed, segment):
    x = (segment * 0x9E3779B9 + seed) & _MASK
    x ^= x >> 16
    x = (x * 0x7FEB352D) & _MASK
    x ^= x >> 15
    x = (x * 0x846CA68B) & _MASK
    x ^= x >> 16
    return x


def pattern_segments(size, seed):
    """The bytes of the page's file of this size and seed, 4096 at a time:
    one xorshift32 block whose little-endian words are XORed with a word per
    segment."""
    block = _block(seed)
    for segment, start in enumerate(range(0, size, _SEGMENT)):
        data = (block ^ (_segment_word(seed, segment) * _REPEAT)).to_bytes(_SEGMENT, 'little')
        yield data[:size - start]


def pattern_digest(size, seed):
    digest = hashlib.sha256()
    for data in pattern_segments(size, seed):
        digest.update(data)
    return digest.hexdigest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as source:
        for data in iter(lambda: source.read(1 << 20), b''):
            digest.update(data)
    return digest.hexdigest()


class FilePage:
    """The file hooks of the page that the main view shows now."""

    def __init__(self, service):
        self.service = service
        self.hook = None

    def wait_ready(self, timeout=harness.PAGE_TIMEOUT):
        """Waits for a page whose hook differs from the current one (after a
        reload, the new page)."""
        previous = self.hook

        def fresh():
            return [r['hook'] for r in self.service.reports('files-ready') if r['hook'] != previous]
        self.hook = harness.wait_until(fresh, timeout, 'the page\'s file hooks')[-1]
        return self.hook

    def start(self, op, **fields):
        """Posts an order and returns its id without waiting."""
        order_id = uuid.uuid4().hex
        self.service.call('POST', '/e2e/report', dict(fields, kind='files-order', to=self.hook, id=order_id, op=op))
        return order_id

    def wait_done(self, order_id, timeout=harness.PAGE_TIMEOUT):
        done = self.service.wait_report('files-done', timeout, id=order_id)
        if 'failed' in done:
            raise AssertionError('the page could not carry out %s: %s' % (done['op'], done['failed']))
        return done

    def order(self, op, timeout=harness.PAGE_TIMEOUT, **fields):
        return self.wait_done(self.start(op, **fields), timeout)

    def send(self, size, seed, name, via='api', timeout=SEND_TIMEOUT, **fields):
        return self.order('send', timeout, size=size, seed=seed, name=name, via=via, **fields)


class FileReceptionCase(unittest.TestCase):
    """One run of the application for the whole class, in a fresh home, with
    its own development service; each test starts with the service's records
    cleared and an empty receiving folder."""

    @classmethod
    def setUpClass(cls):
        cls.artifacts = os.path.join(harness.env('TALVO_E2E_ARTIFACTS'), cls.__name__)
        os.makedirs(cls.artifacts, exist_ok=True)
        cls.service = harness.Service(os.path.join(cls.artifacts, 'devservice.log'))
        cls.service.start()
        cls.addClassCleanup(cls.service.stop)
        cls.home = harness.Home()
        cls.addClassCleanup(cls.home.remove)
        cls.app = harness.App(cls.home, os.path.join(cls.artifacts, 'app.log')).start()
        cls.addClassCleanup(cls.app.stop)
        cls.window = cls.wait_shown()
        cls.page = FilePage(cls.service)
        cls.page.wait_ready()

    @classmethod
    def wait_shown(cls):
        """Waits for the application's window; returns it."""
        return cls.app.wait_window()

    def setUp(self):
        self.service.reset()
        for name in self.entries():
            os.unlink(os.path.join(self.folder, name))

    @property
    def folder(self):
        return os.path.join(self.home.desktop, FOLDER_NAME)

    def entries(self):
        try:
            return sorted(os.listdir(self.folder))
        except FileNotFoundError:
            return []

    def open_home(self, query):
        """Loads the home page with this query (devservice/www/e2e/callbacks.js)
        in the main view and waits for its file hooks. The service's records
        are cleared first, so that only the new page's hooks can answer."""
        url = harness.HOME_URL + ('?' + urllib.parse.urlencode(query) if query else '')
        self.service.reset()
        self.service.call('POST', '/e2e/commands', {'action': 'navigate', 'href': url, 'id': uuid.uuid4().hex})
        self.page.wait_ready()

    def part_files(self):
        return [name for name in self.entries() if PART_FILE.match(name)]

    def hold_send(self, name, abort_at_end=True):
        """Starts a 16 MiB send that stops after its first 4 MiB; returns the
        order id once the part file holds exactly those bytes. abort_at_end:
        the send is aborted when the test ends (a test whose page goes away
        says False)."""
        hold = 4 * MIB
        order = self.page.start('send', size=16 * MIB, seed=5, name=name, via='api', holdAt=hold)
        if abort_at_end:
            self.addCleanup(self.page.order, 'abort', order=order)
        self.service.wait_report('files-held', id=order)

        def part_size():
            parts = self.part_files()
            return len(parts) == 1 and os.stat(os.path.join(self.folder, parts[0])).st_size == hold
        harness.wait_until(part_size, harness.EFFECT_TIMEOUT, 'a part file of %d bytes' % hold)
        return order

    def mount_small_desktop(self, size='2m'):
        """Puts a tmpfs of the given size over the Desktop until the test ends;
        skips the test where mounting is not allowed."""
        result = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%s,mode=0700' % size, 'tmpfs',
                                 self.home.desktop], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            self.skipTest('cannot mount a tmpfs here: ' + result.stderr.strip())
        self.addCleanup(self._unmount_if_mounted, self.home.desktop)

    @staticmethod
    def _unmount_if_mounted(path):
        if os.path.ismount(path):
            subprocess.run(['umount', '--lazy', path], check=True)
