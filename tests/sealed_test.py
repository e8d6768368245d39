#!/usr/bin/env python3
"""Checks tests/sealed.py from outside: a probe run inside the walls reports
what it finds, and what the walls started is gone once the command ends.

    python3 tests/sealed_test.py
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sealed  # noqa: E402

NAMES = ('TALVO_SEALED', 'HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME',
         'XDG_RUNTIME_DIR', 'GSETTINGS_BACKEND', 'DBUS_SESSION_BUS_ADDRESS', 'NO_AT_BRIDGE', 'DISPLAY',
         'GDK_BACKEND', 'WAYLAND_DISPLAY', 'GNOME_KEYRING_CONTROL', 'TALVO_SEALED_KEYRING_PID')

# Runs inside the walls and prints what it finds as JSON. On Wayland it asks
# the compositor for its globals and its output's modes (the wire protocol:
# little-endian words, a header of object id and size << 16 | opcode), and
# reaches it again from a home made inside.
PROBE = textwrap.dedent('''
    import json, os, shutil, signal, socket, stat, struct, subprocess, sys, tempfile
    sys.path.insert(0, %r)
    import sealed
    facts = {'env': {name: os.environ.get(name) for name in %r}}
    with open('/proc/net/dev') as dev:
        facts['interfaces'] = sorted(line.split(':')[0].strip() for line in dev.readlines()[2:])
    try:
        with socket.socket() as server:
            server.bind(('127.0.0.1', 443))
            server.listen()
            socket.create_connection(('127.0.0.1', 443), timeout=5).close()
        facts['serves_443'] = True
    except OSError as error:
        facts['serves_443'] = str(error)
    def output(*args):
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip()
    if os.environ.get('DISPLAY'):
        facts['work_area'] = output('xprop', '-root', '_NET_WORKAREA')
    if os.environ.get('TALVO_SEALED_KEYRING_PID'):
        facts['control_folder'] = os.path.isdir(os.environ['GNOME_KEYRING_CONTROL'])
        facts['default_collection'] = output(
            'dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets',
            'org.freedesktop.Secret.Service.ReadAlias', 'string:default').split()[-1]
        # A stopped daemon, as the keyring tests leave one, must still end.
        os.kill(int(os.environ['TALVO_SEALED_KEYRING_PID']), signal.SIGSTOP)
    def wayland(path):
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        conn.connect(path)
        def send(target, opcode, *words, text=None):
            body = b''.join(struct.pack('<I', word) for word in words[:1])
            if text is not None:
                data = text.encode() + b'\\0'
                body += struct.pack('<I', len(data)) + data + bytes(-len(data) %% 4)
            body += b''.join(struct.pack('<I', word) for word in words[1:])
            conn.sendall(struct.pack('<II', target, (8 + len(body)) << 16 | opcode) + body)
        received = b''
        def events(callback):
            nonlocal received
            while True:
                while len(received) < 8 or len(received) < struct.unpack_from('<I', received, 4)[0] >> 16:
                    more = conn.recv(4096)
                    if not more:
                        raise RuntimeError('the compositor closed the connection')
                    received += more
                target, word = struct.unpack_from('<II', received)
                body, received = received[8:word >> 16], received[word >> 16:]
                if target == callback:
                    return
                yield target, word & 0xffff, body
        send(1, 1, 2)  # wl_display.get_registry: the registry is object 2
        send(1, 0, 3)  # wl_display.sync: done on object 3 once the globals are in
        names = {}
        for target, opcode, body in events(3):
            if target == 2 and opcode == 0:
                length = struct.unpack_from('<I', body, 4)[0]
                names[body[8:8 + length - 1].decode()] = struct.unpack_from('<I', body)[0]
        send(2, 0, names['wl_output'], 2, 4, text='wl_output')  # wl_registry.bind: the output is object 4
        send(1, 0, 5)
        modes = [list(struct.unpack_from('<ii', body, 4)) for target, opcode, body in events(5)
                 if target == 4 and opcode == 1]
        conn.close()
        return {'shell': 'xdg_wm_base' in names, 'modes': modes}
    if os.environ.get('GDK_BACKEND') == 'wayland':
        socket_path = os.path.join(os.environ['XDG_RUNTIME_DIR'], os.environ['WAYLAND_DISPLAY'])
        facts['socket_file'] = stat.S_ISSOCK(os.lstat(socket_path).st_mode)
        facts['compositor'] = wayland(socket_path)
        inner_home = tempfile.mkdtemp()
        inner = sealed.home_environ(inner_home)
        facts['inner_home_reaches_it'] = wayland(os.path.join(inner['XDG_RUNTIME_DIR'],
                                                              os.environ['WAYLAND_DISPLAY']))['shell']
        shutil.rmtree(inner_home)
        facts['weston'] = output('pgrep', '-x', 'weston', '-P', str(os.getppid())) or None
    walls = os.environ['TALVO_SEALED'].split(',')
    facts['runtime_mode'] = oct(os.stat(os.environ['XDG_RUNTIME_DIR']).st_mode & 0o777) \\
        if 'home' in walls or 'wayland' in walls else None
    facts['xvfb'] = output('pgrep', '-x', 'Xvfb', '-P', str(os.getppid())) or None
    facts['x11_sockets'] = sorted(os.listdir('/tmp/.X11-unix')) if os.path.isdir('/tmp/.X11-unix') else []
    print(json.dumps(facts))
''' % (os.path.dirname(os.path.abspath(__file__)), NAMES))


def alive(pid):
    try:
        with open('/proc/%s/stat' % pid) as stat:
            return stat.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except FileNotFoundError:
        return False


def ends(pid, timeout=10):
    """Whether the process is gone within the time-out (a signalled daemon
    takes a moment)."""
    deadline = time.monotonic() + timeout
    while alive(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class SealedTest(unittest.TestCase):

    def probe(self, **walls):
        """Runs the probe inside the walls; returns its facts."""
        outer = dict(os.environ, WAYLAND_DISPLAY='wayland-sealed-test', TMPDIR=self.tmp)
        result = subprocess.run(sealed.command([sys.executable, '-c', PROBE], **walls), env=outer,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='talvo-sealed-test-')
        self.addCleanup(subprocess.run, ['rm', '-rf', self.tmp])

    def test_each_wall_exports_its_facts_and_leaves_nothing_behind(self):
        home = os.path.join(self.tmp, 'given-home')
        cases = [
            ('no walls', {}, ''),
            ('network', {'net': True}, 'net'),
            ('given home', {'home': home}, 'home'),
            ('bus and temporary home', {'bus': True, 'home': True}, 'home,bus'),
            ('display', {'display': True, 'screen': '1000x700x24'}, 'bus,display'),
            ('wayland', {'wayland': True, 'screen': '1000x700x24'}, 'bus,wayland'),
            ('wayland in a private network and a given home', {'net': True, 'wayland': True, 'home': home},
             'net,home,bus,wayland'),
            ('login keyring', {'keyring': 'login'}, 'bus,keyring'),
            ('bare keyring', {'net': True, 'keyring': 'bare', 'home': home}, 'net,home,bus,keyring'),
        ]
        for what, walls, expected in cases:
            with self.subTest(what):
                facts = self.probe(**walls)
                env = facts['env']
                self.assertEqual(env['TALVO_SEALED'], expected)
                wanted = set(expected.split(','))

                self.assertEqual(facts['interfaces'] == ['lo'], 'net' in wanted, facts['interfaces'])
                if 'net' in wanted:
                    self.assertIs(facts['serves_443'], True, 'loopback up and port 443 ours')

                if 'home' in wanted:
                    root = env['HOME']
                    self.assertEqual(root == home, walls['home'] == home)
                    for name in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME',
                                 'XDG_RUNTIME_DIR'):
                        self.assertTrue(env[name].startswith(root + '/'), name)
                    self.assertEqual(facts['runtime_mode'], '0o700')
                    self.assertEqual(env['GSETTINGS_BACKEND'], 'memory')
                    self.assertEqual(os.path.isdir(root), root == home, 'a temporary home is removed')
                else:
                    self.assertNotEqual(env['HOME'], home)

                self.assertEqual(env['DBUS_SESSION_BUS_ADDRESS'] != os.environ.get('DBUS_SESSION_BUS_ADDRESS'),
                                 'bus' in wanted)
                self.assertEqual(env['NO_AT_BRIDGE'] == '1', 'bus' in wanted)

                if 'display' in wanted:
                    self.assertRegex(env['DISPLAY'], r'^:\d+$')
                    self.assertEqual(env['GDK_BACKEND'], 'x11')
                    self.assertIsNone(env['WAYLAND_DISPLAY'])
                    self.assertTrue(facts['work_area'].endswith('= 0, 32, 1000, 668'), facts['work_area'])
                    self.assertFalse(alive(facts['xvfb']), 'Xvfb ended')
                    if 'net' in wanted:
                        # The display's socket file is the only one there.
                        self.assertEqual(facts['x11_sockets'], ['X' + env['DISPLAY'][1:]])
                elif 'wayland' in wanted:
                    self.assertRegex(env['WAYLAND_DISPLAY'], r'^wayland-[a-z]+$')
                    self.assertNotEqual(env['WAYLAND_DISPLAY'], 'wayland-sealed-test')
                    self.assertEqual(env['GDK_BACKEND'], 'wayland')
                    self.assertIsNone(env['DISPLAY'])
                    self.assertIs(facts['socket_file'], True, 'a socket file in XDG_RUNTIME_DIR')
                    self.assertEqual(facts['runtime_mode'], '0o700')
                    screen = [1000, 700] if 'screen' in walls else [1280, 800]
                    self.assertEqual(facts['compositor'], {'shell': True, 'modes': [screen]})
                    self.assertIs(facts['inner_home_reaches_it'], True)
                    self.assertFalse(alive(facts['weston']), 'weston ended')
                else:
                    self.assertEqual(env['WAYLAND_DISPLAY'], 'wayland-sealed-test')

                if 'keyring' in wanted:
                    self.assertTrue(facts['control_folder'])
                    login = '"/org/freedesktop/secrets/collection/login"'
                    self.assertEqual(facts['default_collection'], '"/"' if walls['keyring'] == 'bare' else login)
                    self.assertTrue(ends(env['TALVO_SEALED_KEYRING_PID']), 'the keyring daemon ended')
                else:
                    self.assertIsNone(env['TALVO_SEALED_KEYRING_PID'])
        self.assertEqual(os.listdir(self.tmp), ['given-home'], 'the work folders are removed')

    def test_exit_status_and_output(self):
        cases = [
            ('the command\'s own status', {}, 'exit 7', 7),
            ('a signal as 128+N', {'bus': True}, 'kill -TERM $$', 128 + 15),
            ('output kept apart from a quiet bus', {'quiet_bus': True, 'bus': True},
             'echo out; echo err >&2; exit 3', 3),
            ('a wall that cannot be set up', {'display': True, 'screen': 'no-such-screen'}, 'exit 0',
             sealed.SETUP_FAILED),
            ('a compositor that cannot be set up', {'wayland': True, 'screen': 'no-such-screen'}, 'exit 0',
             sealed.SETUP_FAILED),
            ('two display servers refused', {'display': True, 'wayland': True}, 'exit 0', 2),
        ]
        for what, walls, script, status in cases:
            with self.subTest(what):
                result = subprocess.run(sealed.command(['sh', '-c', script], **walls), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual(result.returncode, status, result.stderr)
                if walls.get('quiet_bus'):
                    self.assertEqual(result.stdout, 'out\n')
                    self.assertTrue(result.stderr.startswith('err\n'), result.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
