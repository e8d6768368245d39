"""Checks on a real WebKitGTK view under the test display, written as a
GoogleTest binary that skips without a display; here it runs with one:
- the lab's web view confinement: a file:// page reads the files of its own
  folder and nothing outside it (fetch, image, frame);
- text evaluation through the page's extension (the lab tick's way in): a
  string's exact UTF-8 bytes from the main frame's page world, nothing for
  another value or a throw."""

import os
import subprocess
import unittest

import harness


def run_view_check(test, pattern):
    binary = os.path.join(harness.build_dir(), 'platform', 'gtk', 'tests', 'talvo_gtk_view_tests')
    result = subprocess.run([binary, '--gtest_filter=' + pattern], capture_output=True, text=True, timeout=120)
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    test.assertNotIn('SKIPPED', result.stdout, 'the view check needs the display')


class LabViewConfinementTest(unittest.TestCase):

    def test_a_lab_page_cannot_read_a_file_outside_its_folder(self):
        run_view_check(self, 'ReadableFolder.*')

    def test_text_evaluation_answers_a_strings_exact_bytes_and_nothing_else(self):
        run_view_check(self, 'TextEvaluation.*')
