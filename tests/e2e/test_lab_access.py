"""The lab owner check over real HTTPS against the development service: the
page asks with a bearer token, the application asks the service's account
endpoint and answers the page."""

import time

import harness


class LabAccessTest(harness.ServiceTestCase):

    def verify(self, token, timeout=harness.PAGE_TIMEOUT):
        done = self.service.run('request', timeout=timeout, type='performanceLabAccount', fields={'token': token})
        reply = done['reply']
        self.assertEqual(sorted(reply), ['allowed', 'requestId'], reply)
        return reply['allowed']

    def test_the_account_endpoint_decides_and_sees_only_the_two_headers(self):
        self.launch_home()
        cases = [
            ('e2e-owner', True),
            ('e2e-other', False),
            ('e2e-unverified', False),
            ('e2e-verified-number', False),
            ('e2e-fits', True),      # a 65,536-byte profile
            ('e2e-big', False),      # one byte more
            ('e2e-redirect', False),  # the moved endpoint would say yes
            ('e2e-huge', False),     # the owner's profile padded to 10 MiB
            ('e2e-closed', False),   # the connection closes before the body
            ('not.a.token', False),  # never sent
        ]
        for token, allowed in cases:
            with self.subTest(token=token):
                self.assertIs(self.verify(token), allowed)

        asked = self.service.reports('account-request')
        self.assertEqual(len(asked), len(cases) - 1, 'one request per well-formed token')
        for report in asked:
            headers = {name.lower(): value for name, value in report['headers'].items()}
            # Host and Connection belong to HTTP/1.1 itself; nothing else may go out:
            # no Accept-Encoding, User-Agent, Accept-Language or Cookie.
            self.assertEqual(sorted(set(headers) - {'host', 'connection'}), ['accept', 'authorization'],
                             report['headers'])
            self.assertEqual(headers['accept'], 'application/json')
            self.assertTrue(headers['authorization'].startswith('Bearer e2e-'), headers)
        self.assertEqual(self.service.reports('account-moved'), [], 'the redirect was followed')
        self.assertNotIn('/v1/account-moved', [r['target'] for r in self.service.requests()])

    def test_a_server_that_trickles_or_hangs_forever_is_given_up_after_about_eight_seconds(self):
        self.launch_home()
        for token in ('e2e-silent', 'e2e-hanging'):
            with self.subTest(token=token):
                start = time.monotonic()
                self.assertIs(self.verify(token, timeout=30), False)
                elapsed = time.monotonic() - start
                self.assertGreater(elapsed, 7.5)
                self.assertLess(elapsed, 12)
        # The application still answers afterwards.
        self.assertIs(self.verify('e2e-owner'), True)
