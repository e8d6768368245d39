"""Faults during a transfer through the real application: the web content
process killed mid-send, a receiving folder that others may write in. Each
checks that nothing is left half-visible, that no descriptor stays open and
that the window still answers."""

import os
import signal
import stat

import files_support
import harness

MIB = 1 << 20


def descriptors(pid):
    return len(os.listdir('/proc/%d/fd' % pid))


def descriptor_targets(pid):
    """What each open descriptor refers to, sorted."""
    targets = []
    for fd in os.listdir('/proc/%d/fd' % pid):
        try:
            targets.append(os.readlink('/proc/%d/fd/%s' % (pid, fd)))
        except OSError:
            pass
    return sorted(targets)


def descendants(pid):
    """Every process below pid, as (pid, name)."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as status:
                fields = status.read().rsplit(')', 1)[1].split()
            with open('/proc/%s/comm' % entry) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry), name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


class TransferFaultTest(files_support.FileReceptionCase):

    def hold_send(self, name):
        """A 16 MiB send held after its first 4 MiB, once the part file holds them."""
        hold = 4 * MIB
        order = self.page.start('send', size=16 * MIB, seed=5, name=name, via='api', holdAt=hold)
        self.service.wait_report('files-held', id=order)

        def part_size():
            parts = self.part_files()
            return len(parts) == 1 and os.stat(os.path.join(self.folder, parts[0])).st_size == hold
        harness.wait_until(part_size, harness.EFFECT_TIMEOUT, 'a part file of %d bytes' % hold)
        return order

    def test_the_web_process_killed_during_a_send_leaves_no_part_file(self):
        # WebKit opens some files of its own once, after the first ended web
        # process (its memory pressure monitor): the count after the first
        # recovery is the one every later recovery must come back to.
        pid = self.app.process.pid
        after = []
        for attempt in range(2):
            self.hold_send('huérfano.bin')
            web = [child for child, name in descendants(pid) if name.startswith('WebKitWebProces')]
            self.assertEqual(len(web), 1, descendants(pid))
            os.kill(web[0], signal.SIGKILL)
            # The main view loads the home page again, and the old transfer is discarded.
            self.page.wait_ready()
            harness.wait_until(lambda: self.entries() == [], harness.EFFECT_TIMEOUT, 'the part file to go')
            self.assertIsNone(self.app.process.poll())
            done = self.page.send(3000, seed=6, name='después.bin')
            self.assertTrue(done['ok'], done.get('error'))
            self.assertEqual(self.entries(), ['después.bin'])
            os.unlink(os.path.join(self.folder, 'después.bin'))
            targets = descriptor_targets(pid)
            self.assertEqual([t for t in targets if t.startswith(self.home.desktop)], [], 'attempt %d' % attempt)
            after.append(targets)
        grown = [t for t in set(after[1]) if after[1].count(t) > after[0].count(t)]
        self.assertLessEqual(len(after[1]), len(after[0]), 'descriptors grew by: %s' % grown)

    def test_a_folder_that_others_may_write_in_is_used_as_it_is(self):
        os.makedirs(self.folder, exist_ok=True)
        os.chmod(self.folder, 0o777)
        self.addCleanup(os.chmod, self.folder, 0o700)
        before = descriptors(self.app.process.pid)
        done = self.page.send(5000, seed=3, name='compartido.bin')
        self.assertTrue(done['ok'], done.get('error'))
        path = os.path.join(self.folder, 'compartido.bin')
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o777, 'its permissions are left alone')
        self.assertEqual(files_support.file_digest(path), files_support.pattern_digest(5000, 3))
        self.assertEqual(descriptors(self.app.process.pid), before)
