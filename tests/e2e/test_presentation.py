"""Workspace and full-screen presentation of the main window."""

import harness


class PresentationTest(harness.ServiceTestCase):

    def test_the_workspace_fills_the_work_area_and_leaving_it_restores_the_home_window(self):
        app, window = self.launch_home()
        harness.wait_frame(window, harness.home_frame, 'the home frame')
        steps = [
            (True, harness.work_area, 'the workspace filling the work area'),
            (False, harness.home_frame, 'the home window back, centred'),
        ]
        for value, expected, what in steps:
            with self.subTest(workspace=value):
                done = self.service.run('presentation', call='setWorkspace', value=value)
                self.assertTrue(done['sent'])
                harness.wait_frame(window, expected, what)

    def test_full_screen_follows_the_page(self):
        app, window = self.launch_home()
        width, height = harness.screen_size()
        steps = [
            (True, lambda: (0, 0, width, height), 'full screen over the whole monitor'),
            (False, harness.home_frame, 'the home window again'),
        ]
        for value, expected, what in steps:
            with self.subTest(fullscreen=value):
                self.service.run('presentation', call='setFullscreen', value=value)
                harness.wait_frame(window, expected, what, fullscreen=value)
