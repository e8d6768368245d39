"""Helpers for the remembered-login tests: a private keyring, the settings
switch, and the account tab of the development page driven with real input.

Each test gets its own D-Bus session bus and gnome-keyring daemon. The bus
activates no services, so a stopped daemon stays stopped (activation would
start one outside the test's home), and locking or stopping the keyring
touches nothing that other tests use.
"""

import configparser
import json
import os
import shutil
import signal
import subprocess
import tempfile

import harness

SERVICE = 'com.talvo.zudud111.control.remembered-login'
ACCOUNT = 'primary-login'
LABEL = 'TALVO · Contraseña recordada'
SWITCH = 'TALVORememberedLoginEnabled'
LOAD_FAILED = 'No se pudo acceder a la contraseña del llavero. Puedes iniciar sesión escribiéndola.'
SIGN_IN_REFUSED = 'Correo o contraseña incorrectos.'

# Development accounts of the service (devservice/accounts.cpp).
ANA = ('ana@talvo.test', 'Ana-clave 1')
LUIS = ('luis@talvo.test', 'Luis-clave 2')

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateKeyring:
    """A session bus of its own with an unlocked gnome-keyring daemon whose
    login collection is the default one."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix='talvo-e2e-keyring-')
        self.bus = None
        self.address = None
        self.daemon_pid = None

    def start(self):
        config = os.path.join(self.root, 'bus.conf')
        with open(config, 'w') as out:
            out.write(BUS_CONFIG % self.root)
        self.bus = subprocess.Popen(['dbus-daemon', '--config-file=' + config, '--nofork', '--print-address=1'],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        self.address = self.bus.stdout.readline().strip()
        if not self.address:
            raise AssertionError('the private D-Bus daemon did not start')
        home = os.path.join(self.root, 'home')
        runtime = os.path.join(self.root, 'runtime')
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        daemon_env = dict(self.environ(), HOME=home, XDG_DATA_HOME=os.path.join(home, 'data'),
                          XDG_RUNTIME_DIR=runtime)
        # A password is what makes the daemon create the login keyring.
        started = self._run(['gnome-keyring-daemon', '--unlock', '--components=secrets', '--daemonize'],
                            'talvo-e2e', daemon_env)
        if started.returncode != 0:
            raise AssertionError('gnome-keyring-daemon did not start: ' + started.stdout.strip())
        harness.wait_until(lambda: self.default_collection() == '/org/freedesktop/secrets/collection/login',
                           harness.EFFECT_TIMEOUT, 'the login collection')
        pid = self._bus_call('org.freedesktop.DBus', '/org/freedesktop/DBus',
                             'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.secrets')
        self.daemon_pid = int(pid.split()[-1])
        return self

    def environ(self):
        return dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)

    def _run(self, args, stdin=None, env=None):
        return subprocess.run(args, input=stdin, env=env or self.environ(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)

    def _bus_call(self, destination, path, method, *args):
        result = self._run(['dbus-send', '--session', '--print-reply', '--dest=' + destination, path, method]
                           + list(args))
        if result.returncode != 0:
            raise AssertionError('%s failed: %s' % (method, result.stdout.strip()))
        return result.stdout.splitlines()[-1].strip()

    def default_collection(self):
        try:
            reply = self._bus_call('org.freedesktop.secrets', '/org/freedesktop/secrets',
                                   'org.freedesktop.Secret.Service.ReadAlias', 'string:default')
        except AssertionError:
            return None
        return reply.split('"')[1] if '"' in reply else None

    def items(self):
        """The remembered-login items: [{path, label, secret, ...}]."""
        output = self._run(['secret-tool', 'search', '--all', 'service', SERVICE, 'account', ACCOUNT]).stdout
        items = []
        for line in output.splitlines():
            if line.startswith('['):
                items.append({'path': line.strip('[]')})
            elif ' = ' in line and items:
                key, value = line.split(' = ', 1)
                items[-1][key] = value
        return items

    def seed(self, email, password):
        """An item as the application makes it, written by another tool."""
        secret = json.dumps({'email': email, 'password': password}, ensure_ascii=False, separators=(',', ':'))
        result = self._run(['secret-tool', 'store', '--label=' + LABEL, 'service', SERVICE, 'account', ACCOUNT],
                           secret)
        if result.returncode != 0:
            raise AssertionError('secret-tool store failed: ' + result.stdout.strip())

    def clear(self):
        self._run(['secret-tool', 'clear', 'service', SERVICE, 'account', ACCOUNT])

    def lock(self):
        self._bus_call('org.freedesktop.secrets', '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock',
                       'array:objpath:/org/freedesktop/secrets/collection/login')

    def kill(self):
        """Stops the daemon; nothing owns the keyring's bus name afterwards."""
        os.kill(self.daemon_pid, signal.SIGTERM)
        harness.wait_until(lambda: self.default_collection() is None, harness.EFFECT_TIMEOUT,
                           'the keyring daemon to go')

    def stop(self):
        if self.daemon_pid:
            try:
                os.kill(self.daemon_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.bus:
            harness.stop_process(self.bus)
            self.bus.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


class BusHome(harness.Home):
    """A home whose application talks to the given session bus."""

    def __init__(self, bus_address):
        super().__init__()
        self.bus_address = bus_address

    def environ(self):
        return dict(super().environ(), DBUS_SESSION_BUS_ADDRESS=self.bus_address)

    @property
    def settings_path(self):
        return os.path.join(self.config, 'talvo-control', 'settings.ini')

    def switch(self):
        """The remembered-login switch in the settings key file: True, False,
        or None when it was never written."""
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        if not parser.read(self.settings_path):
            return None
        value = parser.get('Defaults', SWITCH, fallback=None)
        return None if value is None else value == 'true'

    def set_switch(self, value):
        os.makedirs(os.path.dirname(self.settings_path), mode=0o700, exist_ok=True)
        with open(self.settings_path, 'w') as out:
            out.write('[Defaults]\n%s=%s\n' % (SWITCH, 'true' if value else 'false'))


class AccountTab:
    """The development page's account tab, driven with the pointer and the
    keyboard at the places the page reports for its controls."""

    def __init__(self, service, window):
        self.service = service
        self.window = window

    def layout(self, view):
        """The latest report of where the controls are in the given view."""
        self.service.wait_report('login-layout', view=view)
        return self.service.reports('login-layout', view=view)[-1]

    def click(self, name, view):
        layout = self.layout(view)
        rect = layout['rects'][name]
        if rect['width'] <= 0 or rect['height'] <= 0:
            raise AssertionError('the control %s is not shown in the view %s' % (name, view))
        harness.activate(self.window)
        harness.click(*harness.viewport_point(self.window, layout['viewport'], rect['x'] + rect['width'] / 2,
                                               rect['y'] + rect['height'] / 2))

    def type_into(self, name, text):
        """Replaces the text of a field of the sign-in form."""
        self.click(name, 'login')
        harness.run_tool('xdotool', 'key', '--clearmodifiers', 'ctrl+a', 'BackSpace')
        harness.run_tool('xdotool', 'type', '--clearmodifiers', '--delay', '30', text)

    def open(self):
        self.click('tabAccount', 'code')
        self.layout('login')

    def sign_in(self, email, password, toggle_remember):
        """Types the login, clicks "Recordar contraseña" when asked to toggle
        it, and presses "Iniciar sesión"."""
        self.type_into('email', email)
        self.type_into('password', password)
        if toggle_remember:
            self.click('remember', 'login')
        self.click('submit', 'login')


def wait_answer(service, action, timeout=harness.PAGE_TIMEOUT):
    """The page's report of the application's answer to one credential
    request ("load", "store" or "forget")."""
    return service.wait_report('remembered-login', timeout, action=action)



class LoginTestCase(harness.ServiceTestCase):
    """Tests whose application uses a private keyring (self.keyring) through
    its home (self.home); fresh_session() gives each test, or each row of a
    test's table, its own."""

    def setUp(self):
        super().setUp()
        self.session_apps = []

    def launch(self, binary=None):
        app = super().launch(binary)
        self.session_apps.append(app)
        return app

    def fresh_session(self):
        """A new keyring and home, with the service's records cleared and the
        applications of the session before stopped."""
        for app in self.session_apps:
            app.stop()
        self.session_apps = []
        self.keyring = PrivateKeyring()
        self.addCleanup(self.keyring.stop)
        self.keyring.start()
        self.home = BusHome(self.keyring.address)
        self.addCleanup(self.home.remove)
        self.service.reset()
