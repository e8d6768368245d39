"""The start-up scripts on a home page that defines its own native callbacks,
in each way a page may, and on one that makes a start-up script fail."""

import urllib.parse
import uuid

import harness

INIT_FAILED = 'TALVO: no se pudo inicializar la interfaz nativa'
# The callbacks that answer requests, each with a request of the scripts'
# own that the application answers through it.
REPLY_CALLBACKS = (('talvoFileResult', 'filesPrepare'), ('talvoCredentialResult', 'credentialLoad'))

# Each row: what the page does (the steps of devservice/www/e2e/callbacks.js:
# step n defines the page's function n for talvoInitializeNativeUI,
# talvoFileResult and talvoCredentialResult), which of its functions the
# application reaches (exactly once per call), and whether the page leaves the
# callbacks frozen, so that the scripts cannot take their replies.
ROWS = [
    ('function declaration before the scripts', 'declaration:before', [1], False),
    ('var before the scripts', 'var:before', [1], False),
    ('assignment before the scripts', 'assignment:before', [1], False),
    ('frozen before the scripts', 'frozen:before', [1], True),
    ('function declaration after the scripts', 'declaration:after', [1], False),
    ('var after the scripts', 'var:after', [1], False),
    ('assignment after the scripts', 'assignment:after', [1], False),
    ('frozen after the scripts', 'frozen:after', [1], True),
    ('configurable defineProperty after the scripts', 'defineProperty:after', [1], False),
    ('a wrapper chaining to what the scripts left', 'chaining:after', [1], False),
    ('a wrapper chaining to the page\'s own function', 'assignment:before,chaining:after', [1, 2], False),
    ('x = x || f before the scripts and again after them', 'orElse:before,orElse:after', [1], False),
]


def blocked(name):
    return 'Error: TALVO Control no puede responder: la página no deja cambiar window.%s.' % name


class PageCallbacksTest(harness.ServiceTestCase):

    def open_page(self, query):
        """Loads the home page with this query in the running application and
        waits until the page has been initialised."""
        url = harness.HOME_URL + '?' + urllib.parse.urlencode(query)
        self.service.call('POST', '/e2e/commands', {'action': 'navigate', 'href': url, 'id': uuid.uuid4().hex})
        loaded = self.service.wait_report('loaded', frame='main', href=url)
        self.service.wait_report('initialize', page=loaded['page'])
        return url

    def attempt(self, action, **fields):
        """Runs a page command like Service.run, returning its outcome even
        when it is an error."""
        command = dict(fields, action=action, id=uuid.uuid4().hex)
        self.service.call('POST', '/e2e/commands', command)
        return self.service.wait_report('done', id=command['id'])

    def init_failures(self, app):
        with open(app.log_path) as log:
            return log.read().count(INIT_FAILED)

    def ask_both_ways(self, frozen):
        """For each reply callback: a request of the scripts' own, which must
        settle (or, on a frozen page, fail at once with the sentence), then a
        post of the page's own. Returns the request ids that the page's
        functions must see, by callback name."""
        expected = {}
        for name, request_type in REPLY_CALLBACKS:
            done = self.attempt('request', type=request_type)
            if frozen:
                self.assertEqual(done.get('error'), blocked(name))
                expected[name] = []
            else:
                self.assertNotIn('error', done)
                self.assertIs(done['reply']['ok'], True)
                expected[name] = [done['reply']['requestId']]
            own = 'pagina-%s' % uuid.uuid4().hex
            self.service.run('post', body={'type': request_type, 'requestId': own})
            expected[name].append(own)
        return expected

    def page_calls(self, expected, reached):
        """The calls of the page's functions, as request ids by (callback
        name, function), once each reached function has seen the page's own
        posts answered; those come last."""
        def calls():
            by_function = {}
            for call in self.service.run('callbacks')['calls']:
                by_function.setdefault((call['name'], call['step']), []).append(call['requestId'])
            return by_function

        def answered():
            by_function = calls()
            return by_function if all(expected[name][-1] in by_function.get((name, step), [])
                                      for name, _ in REPLY_CALLBACKS for step in reached) else None
        harness.wait_until(answered, harness.EFFECT_TIMEOUT, 'the page\'s own posts answered')
        return calls()

    def test_each_way_of_defining_the_callbacks_keeps_the_page_and_the_scripts_served(self):
        app, window = self.launch_home()
        for reason, steps, reached, frozen in ROWS:
            with self.subTest(reason):
                failures = self.init_failures(app)
                self.open_page({'callbacks': steps})
                expected = self.ask_both_ways(frozen)
                calls = self.page_calls(expected, reached)
                for step in reached:
                    self.assertEqual(calls.get(('talvoInitializeNativeUI', step)), [None],
                                     'function %d: initialised once by the load' % step)
                    for name, _ in REPLY_CALLBACKS:
                        ids = calls.get((name, step), [])
                        self.assertEqual(len(ids), len(set(ids)), 'function %d: %s twice for one call' % (step, name))
                        self.assertLessEqual(set(expected[name]), set(ids), 'function %d: %s' % (step, name))
                self.assertEqual([key for key in calls if key[1] not in reached], [],
                                 'functions that the page replaced are not called')
                self.assertEqual(self.init_failures(app), failures)

    def test_a_start_up_script_that_fails_stops_none_of_the_others(self):
        app, window = self.launch_home()
        # Reading window.TalvoHomeLayout throws in home-layout.js (and in
        # home-window-size.js); remember-login.js and session-presentation.js
        # come after the first, and the initialisation after them all.
        url = self.open_page({'unreadable': 'TalvoHomeLayout'})
        self.assertIs(self.service.wait_report('remembered-login', href=url)['ok'], True)
        self.assertIs(self.service.run('presentation', call='setHomeTab', value='code')['sent'], True)
        self.assertEqual(self.init_failures(app), 0)
