"""The gate on page messages, the navigation policy and the page API."""

import os
import signal
import stat

import harness
from test_lab_faults import web_processes


class PageBridgeTest(harness.ServiceTestCase):

    def test_the_main_frame_of_the_home_page_gets_through_the_gate(self):
        app, window = self.launch_home()
        self.service.run('post', body={'type': 'workspace', 'value': True})
        harness.wait_frame(window, harness.work_area, 'the workspace frame')

    def test_frames_inside_the_home_page_neither_load_the_home_page_nor_get_through(self):
        app, window = self.launch_home()
        done = self.service.run('view', name='iframes', probe={'type': 'fullscreen', 'value': True})
        self.assertNotEqual(done['homeFrame']['href'], harness.HOME_URL + '?marco=inicio',
                            'the frame pointing at the home URL was loaded')
        self.assertEqual(done['blankFrame'], {'bridge': True, 'href': 'about:blank', 'isTop': False},
                         'the frame must really have posted, or this test proves nothing')

        # Messages are handled in order: once the main frame's later request has
        # taken effect, the frame's earlier one would have too.
        self.service.run('post', body={'type': 'workspace', 'value': True})
        harness.wait_frame(window, harness.work_area, 'the workspace frame, not full screen')
        self.assertEqual(self.service.reports('loaded', frame='child'), [])

    def test_a_followed_link_opens_service_pages_in_the_browser_and_nothing_else(self):
        app, window = self.launch_home()
        done = self.service.run('view', name='links')
        for name in ('otro', 'ayuda'):  # the other host first: it must leave no trace
            harness.click_link(window, done, name)
            self.service.wait_report('still-here', link=name)
        harness.wait_until(self.home.opened, harness.EFFECT_TIMEOUT, 'the recorded browser')
        self.assertEqual(self.home.opened(), ['https://localhost/ayuda'])
        self.assertEqual(len(self.service.reports('loaded')), 1, 'the page was left')
        self.assertNotIn('/ayuda', [r['target'] for r in self.service.requests()])

    def test_a_request_is_answered_through_the_page_callback(self):
        app, window = self.launch_home()
        done = self.service.run('request', type='filesPrepare')
        folder = os.path.join(self.home.desktop, 'talvo archivos')
        self.assertEqual({key: done['reply'].get(key) for key in ('ok', 'name', 'folder', 'version', 'ready')},
                         {'ok': True, 'name': 'talvo archivos', 'folder': folder, 'version': 2, 'ready': True})
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(os.listdir(folder), [])

    def test_page_messages_pass_after_the_page_rewrites_its_document(self):
        # document.open() erases the listeners of the window, the document and
        # its nodes but keeps the window, and with it the handlers defined when
        # the window was made: each post must still arrive, once.
        app, window = self.launch_home()
        done = self.service.run('rewrite')
        self.assertEqual(done['ids'], ['reescrito-open', 'reescrito-write', 'reescrito-close'])
        self.assertEqual(done['answered'], dict.fromkeys(done['ids'] + ['reescrito-last'], 1),
                         'each post answered once')

    def test_a_burst_of_posts_in_one_turn_is_answered_once_each_in_order(self):
        # More posts than one batch holds, some of them large enough that the
        # batch's byte bound closes it early. The page's callback throws at the
        # first reply: the replies after it still come.
        app, window = self.launch_home()
        done = self.service.run('burst', tag='rafaga', count=300, padEvery=50, pad=200000)
        self.assertEqual(done['answers'], done['ids'])

    def test_a_reload_in_the_middle_of_a_burst_leaves_a_working_page(self):
        app, window = self.launch_home()
        self.service.call('POST', '/e2e/commands',
                          {'action': 'burst', 'tag': 'recarga', 'count': 200, 'reloadAt': 100, 'id': 'recarga'})
        self.wait_home_loads(2)
        self.assertIsNone(app.process.poll())
        done = self.service.run('burst', tag='despues', count=50)
        # Replies to the old page's posts may reach the new one (the page tells
        # them apart by request id); this burst's come once each, in order.
        self.assertEqual([a for a in done['answers'] if a.startswith('despues-')], done['ids'])

    def test_the_web_process_killed_with_posts_in_flight_leaves_the_application_working(self):
        app, window = self.launch_home()
        processes = web_processes(app.process.pid)
        self.assertEqual(len(processes), 1, processes)
        self.service.run('flood', count=100)
        self.service.wait_report('flooding')
        os.kill(processes[0], signal.SIGKILL)
        # The main view loads the home page again, in a new web process.
        self.wait_home_loads(2)
        self.assertIsNone(app.process.poll())
        done = self.service.run('burst', tag='despues', count=50)
        self.assertEqual(done['answers'], done['ids'])

    def wait_home_loads(self, count):
        """Waits until the home page has loaded and been initialised count times."""
        harness.wait_until(lambda: len(self.service.reports('loaded', frame='main', href=harness.HOME_URL)) >= count
                           and len(self.service.reports('initialize')) >= count,
                           harness.PAGE_TIMEOUT, 'home page load %d' % count)
