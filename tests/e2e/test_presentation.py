"""Workspace and full-screen presentation of the main window."""

import time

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

    def test_the_workspace_frame_is_exactly_the_work_area_and_stays_there(self):
        app, window = self.launch_home()
        harness.wait_frame(window, harness.home_frame, 'the home frame')
        self.service.run('presentation', call='setWorkspace', value=True)
        area = harness.work_area()
        seen = []

        def exact():
            seen.append(harness.frame(window))
            return seen[-1] == area
        try:
            harness.wait_until(exact, harness.EFFECT_TIMEOUT, 'exactly the work area')
        except AssertionError as error:
            raise AssertionError('%s %s; last frame %s' % (error, area, seen[-1])) from None
        # Room for a late answer to an earlier request, or a retry, to move it.
        frames = []
        for _ in range(20):
            time.sleep(0.25)
            frames.append(harness.frame(window))
        self.assertEqual(set(frames), {area}, frames)
        viewport = self.service.run('view', name='viewport')['viewport']
        self.assertEqual(viewport['width'], area[2], 'the page sees the whole width')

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
