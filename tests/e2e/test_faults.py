"""Faults during a transfer through the real application: the web content
process killed mid-send, a receiving folder that others may write in. Each
checks that nothing is left half-visible, that no descriptor stays open and
that the window still answers."""

import os
import signal
import stat

import fault_injection
import files_support
import harness

MIB = 1 << 20


def descriptors(pid):
    return len(os.listdir('/proc/%d/fd' % pid))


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

    def test_the_web_process_killed_during_a_send_leaves_no_part_file(self):
        # The count after the first recovery is the one every later recovery
        # must come back to, WebKit's memory monitor files left aside.
        pid = self.app.process.pid
        after = []
        for attempt in range(2):
            self.hold_send('huérfano.bin', abort_at_end=False)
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
            targets = fault_injection.descriptor_targets(pid)
            self.assertEqual([t for t in targets if t.startswith(self.home.desktop)], [], 'attempt %d' % attempt)
            after.append(fault_injection.lasting_descriptors(pid))

        # A true leak stays; a connection of the ended web process may take a
        # moment to close.
        def grown():
            now = fault_injection.lasting_descriptors(pid)
            extra = [t for t in set(now) if now.count(t) > after[0].count(t)]
            return None if len(now) <= len(after[0]) else extra or now
        try:
            harness.wait_until(lambda: grown() is None, harness.EFFECT_TIMEOUT, 'no descriptor growth')
        except AssertionError:
            self.fail('descriptors grew by: %s' % grown())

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
