"""File reception through the real application: the page's sender and
controls, the files on the Desktop, and what a reload, an abort or a full disk
leave behind."""

import os
import stat
import subprocess
import urllib.parse

import files_support
import harness

MIB = 1 << 20

# (size, reason): each size stresses a different edge of the page's pieces,
# base64 padding and SHA-256 padding.
SIZES = [
    (0, 'no piece at all: only the digest of nothing'),
    (55, 'the SHA-256 length still fits in the last block'),
    (56, 'the SHA-256 length needs a block of its own'),
    (32769, 'a whole piece, then one byte with base64 padding'),
    (MIB, 'whole pieces only'),
    (100 * MIB, 'a large file, never held whole by the application'),
]

# (reason, query of the home page, whether the page warns that it hashes the
# file itself): each takes away or refuses one thing the sender uses when the
# engine has it, and the file must arrive the same.
SENDER_WAYS = [
    ('as the engine is: the Worker hashes with WebAssembly', {}, False),
    ('no Uint8Array.prototype.toBase64: the table encoder', {'without': 'toBase64'}, False),
    ('no Worker: the page hashes', {'without': 'Worker'}, False),
    ('no WebAssembly: the page hashes', {'without': 'WebAssembly'}, False),
    ('a Worker refused by the page\'s policy', {'csp': "worker-src 'none'"}, True),
    ('WebAssembly refused by the page\'s policy', {'csp': "script-src 'self' 'unsafe-inline' blob:"}, True),
]
# Past a read block and a hash batch, ending in base64 padding.
SENDER_SIZE = MIB + 32769


class FileReceptionTest(files_support.FileReceptionCase):

    def assert_received(self, name, size, seed):
        path = os.path.join(self.folder, name)
        info = os.stat(path)
        self.assertEqual((info.st_size, stat.S_IMODE(info.st_mode)), (size, 0o600), name)
        self.assertEqual(files_support.file_digest(path), files_support.pattern_digest(size, seed), name)

    def test_sent_files_arrive_byte_identical(self):
        for size, reason in SIZES:
            with self.subTest(size=size, reason=reason):
                name = 'muestra-%d.bin' % size
                done = self.page.send(size, seed=size + 11, name=name)
                self.assertEqual(done.get('saved'), {'name': name, 'path': os.path.join(self.folder, name),
                                                     'bytes': size}, done.get('error'))
                self.assert_received(name, size, size + 11)
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)
        self.assertEqual(self.part_files(), [])

    def test_each_way_of_encoding_and_hashing_gives_the_same_file(self):
        self.addCleanup(self.open_home, {})
        for index, (reason, query, warned) in enumerate(SENDER_WAYS):
            with self.subTest(reason):
                self.open_home(query)
                name = 'forma-%d.bin' % index
                done = self.page.send(SENDER_SIZE, seed=12, name=name)
                self.assertTrue(done['ok'], done.get('error'))
                self.assert_received(name, SENDER_SIZE, 12)
                self.assertEqual(bool(done['warnings']), warned, done['warnings'])

    def test_a_name_already_taken_gets_a_counter(self):
        first = self.page.send(5000, seed=1, name='informe.pdf')
        self.assertEqual(first['saved']['name'], 'informe.pdf')
        # The second one as a user sends it: through the page's own control.
        second = self.page.send(7000, seed=2, name='informe.pdf', via='control')
        self.assertEqual((second['ok'], second['text']), (True, 'Guardado como «informe (1).pdf».'))
        self.assertEqual(self.entries(), ['informe (1).pdf', 'informe.pdf'])
        self.assert_received('informe.pdf', 5000, 1)
        self.assert_received('informe (1).pdf', 7000, 2)

    def test_a_reload_during_a_send_leaves_no_part_file(self):
        self.hold_send('recarga.bin')
        harness.press(self.window, 'ctrl+r')
        self.page.wait_ready()
        harness.wait_until(lambda: self.entries() == [], harness.EFFECT_TIMEOUT, 'the part file to go')
        # Nothing of the old send is left behind to refuse the next one.
        done = self.page.send(3000, seed=6, name='después.bin')
        self.assertTrue(done['ok'], done.get('error'))
        self.assertEqual(self.entries(), ['después.bin'])

    def test_an_aborted_send_is_cancelled_and_leaves_no_part_file(self):
        order = self.hold_send('cancelado.bin')
        self.assertEqual(self.page.order('abort', order=order)['running'], True)
        done = self.page.wait_done(order)
        self.assertEqual((done['ok'], done['errorName']), (False, 'AbortError'))
        harness.wait_until(lambda: self.entries() == [], harness.EFFECT_TIMEOUT, 'the part file to go')

    def test_an_abort_with_pieces_in_flight_is_cancelled_and_leaves_no_part_file(self):
        done = self.page.send(16 * MIB, seed=8, name='en-vuelo.bin', abortAt=64 * 1024)
        self.assertEqual((done['ok'], done['errorName']), (False, 'AbortError'))
        harness.wait_until(lambda: self.entries() == [], harness.EFFECT_TIMEOUT, 'the part file to go')
        # The pieces still answered after the cancel refuse nothing of the next send.
        done = self.page.send(70000, seed=9, name='siguiente.bin')
        self.assertTrue(done['ok'], done.get('error'))
        self.assertEqual(self.entries(), ['siguiente.bin'])
        self.assert_received('siguiente.bin', 70000, 9)

    def test_a_full_disk_is_reported_and_leaves_no_part_file(self):
        self.mount_small_desktop('2m')
        done = self.page.send(4 * MIB, seed=7, name='grande.bin')
        self.assertEqual((done['ok'], done.get('error')),
                         (False, 'No se pudo guardar el archivo completo. Revisa el espacio libre.'))
        self.assertEqual(self.entries(), [])
        # The application holds nothing open there any more.
        subprocess.run(['umount', self.home.desktop], check=True)

    def test_mostrar_carpeta_opens_the_folder_with_the_default_handler(self):
        before = len(self.home.opened())
        located = self.page.order('locate', element='mostrar-carpeta')
        rect = located['rect']
        harness.click(*harness.viewport_point(self.window, located['viewport'], rect['x'] + rect['width'] / 2,
                                              rect['y'] + rect['height'] / 2))
        harness.wait_until(lambda: self.home.opened()[before:], harness.EFFECT_TIMEOUT, 'the recorded opener')
        # The opener may be handed the folder's file URL or its path.
        opened = [urllib.parse.unquote(urllib.parse.urlsplit(item).path) if item.startswith('file://') else item
                  for item in self.home.opened()[before:]]
        self.assertEqual(opened, [self.folder])
        self.assertTrue(os.path.isdir(self.folder))
