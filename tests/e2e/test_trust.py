"""What a hostile or unusual page can and cannot make the application do:
paths that only decode to the home path, posts of a page that is being left,
oversized messages, refused redirects and new-window requests."""

import os

import harness

TWO_MIB = 2 * 1024 * 1024


class TrustTest(harness.ServiceTestCase):

    def files_left(self):
        folder = os.path.join(self.home.desktop, 'talvo archivos')
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_a_path_that_only_decodes_to_the_home_path_is_never_loaded(self):
        app, window = self.launch_home()
        for path in ('/share/x%2F..%2F..%2Ftrial/1.1.1/preview', '/trial%2F1.1.1%2Fpreview'):
            self.service.run('leave', href=path)
        # The page is still there and still heard: its next request takes effect.
        self.service.run('post', body={'type': 'workspace', 'value': True})
        harness.wait_frame(window, harness.work_area, 'the workspace frame')
        targets = [r['target'] for r in self.service.requests()]
        self.assertFalse([t for t in targets if '%2F' in t], targets)
        self.assertEqual(len(self.service.reports('loaded', frame='main')), 1)

    def test_what_the_old_document_posts_during_a_navigation_begins_no_transfer(self):
        app, window = self.launch_home()
        next_url = harness.HOME_URL + '?e2e-delay=4000'
        self.service.run('leave', href=next_url, after=1000,
                         body={'type': 'fileBegin', 'requestId': 'viejo', 'id': 't1', 'name': 'viejo.txt', 'size': 5})
        self.service.wait_report('posted-while-leaving')
        self.service.wait_report('loaded', frame='main', href=next_url)
        self.service.wait_report('initialize', href=next_url)
        self.assertEqual([f for f in self.files_left() if f.endswith('.part')], [])

        done = self.service.run('request', type='fileBegin', fields={'id': 't1', 'name': 'nuevo.txt', 'size': 0})
        self.assertTrue(done['reply']['ok'], done['reply'])
        done = self.service.run('request', type='fileFinish', fields={'id': 't1'})
        self.assertTrue(done['reply']['ok'], done['reply'])
        self.assertEqual(self.files_left(), ['nuevo.txt'])

    def test_an_oversized_message_is_dropped_and_later_ones_still_pass(self):
        app, window = self.launch_home()
        self.service.run('post', body={'type': 'fullscreen', 'value': True}, pad=TWO_MIB)
        self.service.run('post', body={'type': 'workspace', 'value': True})
        harness.wait_frame(window, harness.work_area, 'the workspace frame, not full screen')

    def test_a_refused_redirect_of_the_home_page_shows_the_offline_page(self):
        app, window = self.launch_home()
        self.service.run('leave', href=harness.HOME_URL + '?e2e-redirect=/ayuda')

        def offline_page():
            shot = self.screenshot('offline', harness.frame(window))
            return shot if shot.dominant() == harness.OFFLINE_BACKGROUND else None
        harness.wait_until(offline_page, harness.PAGE_TIMEOUT, 'the offline page')
        self.assertNotIn('/ayuda', [r['target'] for r in self.service.requests()])

    def test_new_window_requests_follow_the_navigation_rules(self):
        app, window = self.launch_home()
        self.service.run('blank-form', href='/ayuda?formulario=1')
        done = self.service.run('view', name='blank-links')
        for name in ('puerto', 'nueva'):  # the one that must leave no trace first
            harness.click_link(window, done, name)
            self.service.wait_report('still-here', link=name)
        harness.wait_until(self.home.opened, harness.EFFECT_TIMEOUT, 'the recorded browser')
        self.assertEqual(self.home.opened(), ['https://localhost/ayuda?nueva=1'])
