"""The lab's web view confinement on a real WebKitGTK view under the test
display: a file:// page reads the files of its own folder and nothing outside
it (fetch, image, frame). The check itself is a GoogleTest binary that skips
without a display; here it runs with one."""

import os
import subprocess
import unittest

import harness


class LabViewConfinementTest(unittest.TestCase):

    def test_a_lab_page_cannot_read_a_file_outside_its_folder(self):
        binary = os.path.join(harness.build_dir(), 'platform', 'gtk', 'tests', 'talvo_gtk_view_tests')
        result = subprocess.run([binary, '--gtest_filter=ReadableFolder.*'], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn('SKIPPED', result.stdout, 'the view check needs the display')
