"""I/O errors and lost permission in the middle of a transfer, through the
real application: strace on the file queue's thread makes one kind of call
fail there (fault_injection.py); a folder that became read-only is a real
read-only bind mount. Each case checks the page's answer, that nothing is
left in the receiving folder (no part file, nothing under the final name),
that no descriptor stays open and that the next send works."""

import os
import subprocess

import fault_injection
import files_support
import harness

MIB = 1 << 20
HOLD = 4 * MIB

WRITE_FAILED = 'No se pudo guardar el archivo completo. Revisa el espacio libre.'
SYNC_FAILED = 'No se pudo terminar de guardar el archivo.'
NOT_NAMED = 'No se pudo guardar el archivo sin sobrescribir otro existente.'
NOT_CREATED = 'No se pudo crear el archivo. Revisa el espacio libre y los permisos.'


class TransferIoFaultTest(files_support.FileReceptionCase):

    def lasting_descriptors(self):
        return fault_injection.lasting_descriptors(self.app.process.pid)

    def assert_clean_after(self, before, what):
        self.assertEqual(self.entries(), [], '%s: nothing stays in the receiving folder' % what)
        # A reply may come before the queue has closed its last descriptor.
        harness.wait_until(lambda: self.lasting_descriptors() == before, harness.EFFECT_TIMEOUT,
                           '%s: the descriptors of before; now %s' % (what, self.lasting_descriptors()))
        done = self.page.send(3000, seed=9, name='después.bin')
        self.assertTrue(done['ok'], '%s: the next send: %s' % (what, done.get('error')))
        self.assertEqual(self.entries(), ['después.bin'])
        os.unlink(os.path.join(self.folder, 'después.bin'))

    def test_a_failing_call_mid_transfer_ends_it_with_its_answer_and_leaves_nothing(self):
        # (case, traced calls, strace rule, on the part file or on the folder,
        # answer; None: the file is saved all the same)
        cases = [
            ('a chunk write interrupted once: retried', ['write'], 'write:error=EINTR:when=1', 'part', None),
            ('a chunk write that writes nothing', ['write'], 'write:retval=0:when=1', 'part', WRITE_FAILED),
            ('a chunk write fails: EIO', ['write'], 'write:error=EIO', 'part', WRITE_FAILED),
            ('a chunk write fails: ENOSPC', ['write'], 'write:error=ENOSPC', 'part', WRITE_FAILED),
            ('the data sync fails: EIO', ['fsync'], 'fsync:error=EIO', 'part', SYNC_FAILED),
            ('naming: permission lost (EACCES)', ['renameat2'], 'renameat2:error=EACCES', 'folder', NOT_NAMED),
            ('naming: folder read-only (EROFS)', ['renameat2'], 'renameat2:error=EROFS', 'folder', NOT_NAMED),
            ('naming: I/O error', ['renameat2'], 'renameat2:error=EIO', 'folder', NOT_NAMED),
        ]
        pid = self.app.process.pid
        for number, (case, calls, rule, on, answer) in enumerate(cases):
            with self.subTest(case):
                os.makedirs(self.folder, exist_ok=True)
                before = self.lasting_descriptors()
                order = self.page.start('send', size=8 * MIB, seed=number + 1, name='fallo.bin', via='api',
                                        holdAt=HOLD)
                self.service.wait_report('files-held', id=order)

                def held_part():
                    parts = self.part_files()
                    path = os.path.join(self.folder, parts[0]) if len(parts) == 1 else None
                    return path if path and os.stat(path).st_size == HOLD else None
                part = harness.wait_until(held_part, harness.EFFECT_TIMEOUT, 'a part file of %d bytes' % HOLD)
                log = os.path.join(self.artifacts, 'strace-%d.log' % number)
                injection = fault_injection.Injection(
                    pid, fault_injection.queue_thread(pid, fault_injection.FILE_QUEUE), calls, rule, log,
                    [os.path.realpath(part if on == 'part' else self.folder)])
                try:
                    harness.wait_until(lambda: self.page.order('release', order=order)['held'],
                                       harness.EFFECT_TIMEOUT, 'the held send to go on')
                    done = self.page.wait_done(order, files_support.SEND_TIMEOUT)
                finally:
                    injection.stop()
                self.assertTrue(injection.injected(), 'strace made no call fail; see ' + log)
                if answer is None:
                    self.assertTrue(done['ok'], done.get('error'))
                    saved = os.path.join(self.folder, 'fallo.bin')
                    self.assertEqual(files_support.file_digest(saved),
                                     files_support.pattern_digest(8 * MIB, number + 1))
                    os.unlink(saved)
                else:
                    self.assertFalse(done['ok'], done)
                    self.assertEqual(done['error'], answer)
                self.assert_clean_after(before, case)

    def test_a_receiving_folder_that_became_read_only_refuses_the_file_and_leaves_nothing(self):
        os.makedirs(self.folder, exist_ok=True)
        before = self.lasting_descriptors()
        for step in (['mount', '--bind', self.folder, self.folder],
                     ['mount', '-o', 'remount,bind,ro', self.folder]):
            result = subprocess.run(step, capture_output=True, text=True)
            if result.returncode != 0:
                if os.path.ismount(self.folder):
                    subprocess.run(['umount', self.folder], check=True)
                self.skipTest('cannot make a read-only bind mount here: ' + result.stderr.strip())
            if step[1] == '--bind':
                self.addCleanup(files_support.FileReceptionCase._unmount_if_mounted, self.folder)
        done = self.page.send(5000, seed=4, name='solo-lectura.bin')
        self.assertFalse(done['ok'], done)
        self.assertEqual(done['error'], NOT_CREATED)
        subprocess.run(['umount', self.folder], check=True)
        self.assert_clean_after(before, 'read-only folder')
