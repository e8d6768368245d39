"""The remembered login through the real application, the development page's
sign-in and a real gnome-keyring daemon."""

import json

import login_support as support
from login_support import ANA, LUIS

# How long a load may take when the keyring is broken, counted from the page's
# initialisation: a few times the keyring call limit of the application (5 s),
# so that only a hang fails.
KEYRING_BOUND = 15


class RememberedLoginTest(support.LoginTestCase):

    def launch_account(self):
        app, window = self.launch_home()
        return app, support.AccountTab(self.service, window)

    def stored_item(self):
        items = self.keyring.items()
        self.assertEqual(len(items), 1, items)
        return items[0], json.loads(items[0]['secret'])

    def test_a_ticked_sign_in_is_stored_filled_in_after_a_restart_and_replaced_in_place(self):
        self.fresh_session()
        app, tab = self.launch_account()
        loaded = support.wait_answer(self.service, 'load')
        self.assertEqual((loaded['ok'], loaded['enabled'], loaded['filled']), (True, False, False))

        tab.open()
        tab.sign_in(ANA[0], 'Ana-clave 9', toggle_remember=True)
        self.service.wait_report('account-status', text=support.SIGN_IN_REFUSED)
        tab.sign_in(*ANA, toggle_remember=False)
        stored = support.wait_answer(self.service, 'store')
        self.assertEqual((stored['ok'], stored['enabled']), (True, True))
        tab.layout('devices')
        self.assertEqual(len(self.service.reports('remembered-login', action='store')), 1,
                         'the refused sign-in stored nothing')
        first, login = self.stored_item()
        self.assertEqual((first['label'], login), (support.LABEL, {'email': ANA[0], 'password': ANA[1]}))
        self.assertIs(self.home.switch(), True)

        app.stop()
        self.service.reset()
        app, tab = self.launch_account()
        loaded = support.wait_answer(self.service, 'load')
        self.assertEqual((loaded['ok'], loaded['enabled'], loaded['filled']), (True, True, True))
        self.assertEqual(loaded['form'], {'email': ANA[0], 'password': ANA[1], 'remember': True, 'status': ''})

        tab.open()
        tab.sign_in(*LUIS, toggle_remember=False)
        self.assertTrue(support.wait_answer(self.service, 'store')['ok'])
        second, login = self.stored_item()
        self.assertEqual(login, {'email': LUIS[0], 'password': LUIS[1]})
        self.assertEqual({key: second[key] for key in ('path', 'label', 'created')},
                         {key: first[key] for key in ('path', 'label', 'created')},
                         'the same item, with its label, got the new login')
        self.assertIs(self.home.switch(), True)
        self.assertEqual(len(self.service.reports('remembered-login', action='load')), 1,
                         'the start-up scripts run twice per load but ask once')

    def test_unticking_the_box_or_signing_out_forgets_the_login(self):
        def untick(tab):
            tab.click('remember', 'login')

        def sign_in_and_out(tab):
            tab.click('submit', 'login')
            self.assertTrue(support.wait_answer(self.service, 'store')['ok'])
            tab.click('signOut', 'devices')

        rows = [
            ('the user unticks "Recordar contraseña" on the filled-in form', untick),
            ('the user signs in with the box ticked, then signs out', sign_in_and_out),
        ]
        for reason, act in rows:
            with self.subTest(reason):
                self.fresh_session()
                self.keyring.seed(*ANA)
                self.home.set_switch(True)
                app, tab = self.launch_account()
                self.assertTrue(support.wait_answer(self.service, 'load')['filled'])
                tab.open()
                act(tab)
                forgot = support.wait_answer(self.service, 'forget')
                self.assertEqual((forgot['ok'], forgot['enabled'], forgot['form']['remember']), (True, False, False))
                self.assertEqual(self.keyring.items(), [])
                self.assertIs(self.home.switch(), False)

    def test_a_load_from_a_keyring_that_lost_the_item_or_cannot_answer(self):
        rows = [
            ('the item was deleted by another tool: no login, and the switch goes off',
             lambda keyring: keyring.clear(), {'ok': True, 'enabled': False, 'message': None}, False),
            ('the login collection is locked: the switch stays on and the box ticked',
             lambda keyring: keyring.lock(), {'ok': False, 'enabled': False, 'message': support.LOAD_FAILED}, True),
            ('no keyring daemon at all: the same answer, within the bound',
             lambda keyring: keyring.kill(), {'ok': False, 'enabled': False, 'message': support.LOAD_FAILED}, True),
        ]
        for reason, breakage, answer, switch in rows:
            with self.subTest(reason):
                self.fresh_session()
                self.keyring.seed(*ANA)
                self.home.set_switch(True)
                breakage(self.keyring)
                app, window = self.launch_home()
                loaded = support.wait_answer(self.service, 'load', timeout=KEYRING_BOUND)
                self.assertEqual({key: loaded[key] for key in answer}, answer)
                self.assertEqual(loaded['form'], {'email': '', 'password': '', 'remember': switch,
                                                  'status': answer['message'] or ''})
                self.assertIs(self.home.switch(), switch)
