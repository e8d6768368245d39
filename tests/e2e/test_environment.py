"""The sealed environment is what the other tests take for granted."""

import subprocess

import harness


class EnvironmentTest(harness.AppTestCase):

    def test_the_recorded_browser_opens_links_and_the_work_area_is_not_the_monitor(self):
        subprocess.run(['gio', 'open', 'https://localhost/ayuda'], env=self.home.environ(), check=True, timeout=60)
        harness.wait_until(self.home.opened, harness.EFFECT_TIMEOUT, 'the recorded browser')
        self.assertEqual(self.home.opened(), ['https://localhost/ayuda'])

        width, height = harness.screen_size()
        self.assertNotEqual(harness.work_area(), (0, 0, width, height),
                            'a workspace window must be told apart from a full-screen one')
