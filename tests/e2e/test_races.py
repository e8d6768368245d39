"""Races at start-up: many copies launched at the same moment."""

import os
import threading

import harness


class SimultaneousLaunchTest(harness.ServiceTestCase):

    def test_twenty_launches_at_once_give_one_application_and_nineteen_clean_exits(self):
        apps = [harness.App(self.home, os.path.join(self.artifacts, 'launch-%02d.log' % i)) for i in range(20)]
        for app in apps:
            self.addCleanup(app.stop)
        # Every copy waits at the barrier, so the twenty exec calls happen together.
        barrier = threading.Barrier(len(apps))

        def start(app):
            barrier.wait()
            app.start()
        starters = [threading.Thread(target=start, args=(app,)) for app in apps]
        for thread in starters:
            thread.start()
        for thread in starters:
            thread.join()

        def settled():
            ended = [app for app in apps if app.process.poll() is not None]
            return ended if len(ended) >= len(apps) - 1 else None
        ended = harness.wait_until(settled, harness.WINDOW_TIMEOUT * 2, 'nineteen copies to end')
        self.assertEqual(len(ended), len(apps) - 1, 'exactly one copy runs on')
        self.assertEqual([app.process.returncode for app in ended], [0] * (len(apps) - 1))
        running = [app for app in apps if app.process.poll() is None]
        self.assertEqual(len(running), 1)
        window = running[0].wait_window()
        self.service.wait_report('loaded', frame='main', href=harness.HOME_URL)
        self.assertEqual(harness.find_windows(), [window], 'one window')
