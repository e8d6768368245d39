#!/usr/bin/env python3
"""Runs one command inside a sealed environment: the walls that scripts/run,
the end-to-end tests, the benchmarks and the keyring tests share.

    tests/sealed.py [--net] [--bus] [--display | --wayland] [--screen WxHxD]
                    [--keyring [login|bare]] [--home [DIR]] [--quiet-bus] -- COMMAND [ARG...]

Walls, each only on request:
  --net        a private network namespace with only loopback, up (unshare
               --net --mount; for a user other than root also --map-root-user,
               so the command is root inside and may bind port 443). Nothing
               leaves it. With --display too, /tmp/.X11-unix is a folder of its
               own there (a tmpfs), so that a client that reaches the display by
               the socket's path finds this environment's Xvfb: a sandboxed
               WebKit web process has a network namespace of its own, where the
               display's abstract socket is out of reach.
  --bus        a private D-Bus session (dbus-run-session). --display,
               --wayland and --keyring bring one too.
  --display    an Xvfb display (--screen, default 1280x800x24) with the openbox
               window manager, which keeps a 32-pixel top margin out of the
               work area so that the work area and the monitor differ.
  --wayland    instead of --display: a headless weston compositor (pixman
               renderer, desktop shell) with one output of the --screen size
               and no input devices, so no seat (GTK warns of that). Its
               socket is a file in XDG_RUNTIME_DIR, where WebKit finds it to
               give a sandboxed web process. Without --home, XDG_RUNTIME_DIR
               is a private folder of the environment. A home made inside with
               home_environ() gets a link to the socket in its own
               XDG_RUNTIME_DIR, so a client run with that home reaches the
               same compositor.
  --keyring    a gnome-keyring daemon serving secrets on the session bus.
               "login" (the default) unlocks, and so creates, a login keyring
               with a password; "bare" starts it with no keyring at all, so
               there is no default collection. Without --home the daemon keeps
               its files in a temporary folder of its own.
  --home       HOME and the XDG folders under DIR (made when missing), or under
               a temporary folder when DIR is left out; settings stay in memory.
               Set before the bus starts, so the services it starts use it too.
  --quiet-bus  the session bus and the services it starts write to a log
               instead of the terminal; the log goes to standard error only
               when the command fails.

The walls are set up in the order net, home, bus, display or wayland,
keyring; sealed.py re-enters itself once per wall that needs a new process
(unshare, dbus-run-session). It returns the command's exit status, 128+N when
signal N ended it. SIGTERM and SIGHUP are passed on to the command. When a
wall cannot be set up, sealed.py says why and exits with 125 without running
the command; a keyring daemon that does not start is only a warning, and the
command then runs without TALVO_SEALED_KEYRING_PID and without "keyring" in
TALVO_SEALED.

Environment given to the command:
  TALVO_SEALED              the walls in place, comma-separated, from
                            net,home,bus,display,wayland,keyring (empty: none)
  HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
  XDG_RUNTIME_DIR, GSETTINGS_BACKEND=memory                      (--home)
  DBUS_SESSION_BUS_ADDRESS  the private session bus                (--bus)
  NO_AT_BRIDGE=1            no accessibility bus in that session   (--bus)
  DISPLAY                   the Xvfb display, e.g. ":1"            (--display)
  GDK_BACKEND=x11           and WAYLAND_DISPLAY removed            (--display)
  WAYLAND_DISPLAY           the compositor's socket name in XDG_RUNTIME_DIR,
                            e.g. "wayland-talvo"                   (--wayland)
  GDK_BACKEND=wayland       and DISPLAY removed                    (--wayland)
  XDG_RUNTIME_DIR           a private folder, unless --home sets one (--wayland)
  GNOME_KEYRING_CONTROL     the keyring daemon's control folder    (--keyring)
  TALVO_SEALED_KEYRING_PID  the keyring daemon's process id        (--keyring)

From Python (standard library only): command(argv, net=..., ...) is the command
line that runs argv sealed, exec_sealed(argv, ...) replaces the calling process
with it (a script re-entering itself inside the walls), and home_environ(root)
makes the home folders and returns their variables.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SETUP_FAILED = 125
DEFAULT_SCREEN = '1280x800x24'
KEYRING_PASSWORD = 'talvo-sealed'
SECRETS_NAME = 'org.freedesktop.secrets'
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>32</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
</openbox_config>
"""


def command(argv, net=False, bus=False, display=False, wayland=False, screen=None, keyring=None, home=None,
            quiet_bus=False):
    """The command line that runs argv inside the given walls. keyring is None,
    'login' or 'bare'; home is None, a folder, or True for a temporary one."""
    options = [sys.executable, os.path.abspath(__file__)]
    for flag, wanted in (('--net', net), ('--bus', bus), ('--display', display), ('--wayland', wayland),
                         ('--quiet-bus', quiet_bus)):
        if wanted:
            options.append(flag)
    if screen:
        options += ['--screen', screen]
    if keyring:
        options += ['--keyring', keyring]
    if home is True:
        options.append('--home')
    elif home:
        options += ['--home', os.path.abspath(home)]
    return options + ['--'] + list(argv)


def exec_sealed(argv, **walls):
    """Replaces the calling process with argv run inside the walls."""
    sealed = command(argv, **walls)
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(sealed[0], sealed)


def home_environ(root):
    """Makes HOME and the XDG folders under root; returns their variables.
    Inside the wayland wall, the new XDG_RUNTIME_DIR gets a link to the
    compositor's socket."""
    variables = {
        'HOME': root,
        'XDG_CONFIG_HOME': os.path.join(root, '.config'),
        'XDG_DATA_HOME': os.path.join(root, '.local', 'share'),
        'XDG_CACHE_HOME': os.path.join(root, '.cache'),
        'XDG_STATE_HOME': os.path.join(root, '.local', 'state'),
        'XDG_RUNTIME_DIR': os.path.join(root, 'runtime'),
        'GSETTINGS_BACKEND': 'memory',
    }
    for name, path in variables.items():
        if name != 'GSETTINGS_BACKEND':
            os.makedirs(path, exist_ok=True)
    os.chmod(variables['XDG_RUNTIME_DIR'], 0o700)  # what the XDG base directory rules demand of it
    if 'wayland' in os.environ.get('TALVO_SEALED', '').split(','):
        name = os.environ['WAYLAND_DISPLAY']
        socket_path = os.path.join(os.environ['XDG_RUNTIME_DIR'], name)
        link = os.path.join(variables['XDG_RUNTIME_DIR'], name)
        if not os.path.lexists(link):
            os.symlink(socket_path, link)
    return variables


class SetupError(Exception):
    """A wall could not be set up; the message says why."""


def parse_args(argv):
    if '--' not in argv:
        argv = argv + ['--']
    split = argv.index('--')
    parser = argparse.ArgumentParser(prog='sealed.py', description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--net', action='store_true', help='a private network namespace with loopback only')
    parser.add_argument('--bus', action='store_true', help='a private D-Bus session')
    parser.add_argument('--display', action='store_true', help='an Xvfb display with openbox')
    parser.add_argument('--wayland', action='store_true', help='a headless weston compositor (not with --display)')
    parser.add_argument('--screen', default=DEFAULT_SCREEN, help='the display\'s size and depth (%(default)s)')
    parser.add_argument('--keyring', nargs='?', const='login', choices=('login', 'bare'),
                        help='a gnome-keyring daemon, unlocked (login) or without any keyring (bare)')
    parser.add_argument('--home', nargs='?', const='', metavar='DIR', help='HOME and XDG folders under DIR')
    parser.add_argument('--quiet-bus', action='store_true',
                        help='the bus\'s output to a log, shown when the command fails')
    # How one stage hands over to the next.
    parser.add_argument('--stage', default='outside', choices=('outside', 'network', 'session'),
                        help=argparse.SUPPRESS)
    parser.add_argument('--workdir', help=argparse.SUPPRESS)
    parser.add_argument('--output-fds', help=argparse.SUPPRESS)
    options = parser.parse_args(argv[:split])
    options.command = argv[split + 1:]
    options.raw = argv[:split]
    if not options.command:
        parser.error('no command given after --')
    if options.display and options.wayland:
        parser.error('--display and --wayland exclude each other')
    options.bus = options.bus or options.display or options.wayland or options.keyring is not None
    options.walls = [wall for wall, wanted in (('net', options.net), ('home', options.home is not None),
                                               ('bus', options.bus), ('display', options.display),
                                               ('wayland', options.wayland),
                                               ('keyring', options.keyring is not None)) if wanted]
    return options


def reenter(prefix, stage, options, *hidden):
    """Runs this script again for the next stage, under prefix."""
    argv = prefix + [sys.executable, os.path.abspath(__file__)] + options.raw + ['--stage', stage]
    argv += list(hidden) + ['--'] + options.command
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvp(argv[0], argv)
    except OSError as error:
        raise SetupError('cannot run %s: %s' % (argv[0], error)) from None


def enter_network(options):
    if os.geteuid() == 0:
        prefix = ['unshare', '--net', '--mount', '--']
    else:
        # Only a user namespace gives an ordinary user a network namespace.
        prefix = ['unshare', '--net', '--mount', '--map-root-user', '--']
    reenter(prefix, 'network', options)


def private_display_sockets():
    """A tmpfs over /tmp/.X11-unix in this stage's own mount namespace.
    Every sealed environment's Xvfb listens on its abstract socket in its own
    network namespace, but their socket files would share the system's
    folder, where another environment's Xvfb may have replaced or removed
    the one a path-only client looks for."""
    folder = '/tmp/.X11-unix'
    os.makedirs(folder, mode=0o1777, exist_ok=True)
    result = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'mode=1777,size=1m', 'talvo-sealed-x11', folder],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise SetupError('cannot make %s private: %s' % (folder, result.stdout.strip()))


def bring_loopback_up():
    result = subprocess.run(['ip', 'link', 'set', 'lo', 'up'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    if result.returncode != 0:
        raise SetupError('cannot bring loopback up: ' + result.stdout.strip())


def enter_session(options, workdir):
    """Re-enters under dbus-run-session. With --quiet-bus the bus gets a log
    for its standard output and error, and the next stage takes back the
    original two from the descriptors named in --output-fds."""
    hidden = ['--workdir', workdir]
    if options.quiet_bus:
        kept = [os.dup(1), os.dup(2)]
        for fd in kept:
            os.set_inheritable(fd, True)
        log = os.open(os.path.join(workdir, 'bus.log'), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.close(log)
        hidden += ['--output-fds', '%d,%d' % tuple(kept)]
    try:
        reenter(['dbus-run-session', '--'], 'session', options, *hidden)
    except SetupError:
        take_back_output(hidden[-1] if options.quiet_bus else None)
        raise


def take_back_output(output_fds):
    """Makes the descriptors named in output_fds ("OUT,ERR") standard output
    and error again."""
    if output_fds:
        for target, fd in enumerate(int(part) for part in output_fds.split(',')):
            os.dup2(fd, target + 1)
            os.close(fd)


def start_display(screen, workdir, started):
    """Xvfb and openbox; returns the display name once the window manager
    publishes the work area."""
    read_end, write_end = os.pipe()
    try:
        started.append(subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'],
            pass_fds=[write_end], stderr=subprocess.DEVNULL, start_new_session=True))
    except OSError as error:
        os.close(read_end)
        raise SetupError('cannot start Xvfb: %s' % error) from None
    finally:
        os.close(write_end)
    with os.fdopen(read_end) as source:
        number = source.readline().strip()
    if not number:
        raise SetupError('Xvfb did not start')
    display = ':' + number
    rc_path = os.path.join(workdir, 'openbox-rc.xml')
    with open(rc_path, 'w') as out:
        out.write(OPENBOX_RC)
    display_env = dict(os.environ, DISPLAY=display)
    started.append(subprocess.Popen(['openbox', '--sm-disable', '--config-file', rc_path], env=display_env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
    for _ in range(200):
        probe = subprocess.run(['xprop', '-root', '_NET_WORKAREA'], env=display_env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        if '=' in probe.stdout:
            return display
        time.sleep(0.05)
    raise SetupError('openbox did not start on ' + display)


def start_wayland(screen, workdir, started):
    """A headless weston with one output of the screen's size; returns its
    socket's name in XDG_RUNTIME_DIR once weston says that it is ready (its
    systemd-notify module writes READY=1 after the socket and the shell are
    in place). Its log is weston.log in the work folder."""
    try:
        width, height = (int(part) for part in screen.split('x')[:2])
    except ValueError:
        raise SetupError('not a screen size: ' + screen) from None
    name = 'wayland-talvo'
    notify_path = os.path.join(workdir, 'weston-notify')
    log_path = os.path.join(workdir, 'weston.log')
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
        notify.bind(notify_path)
        notify.settimeout(0.1)
        weston_env = dict(os.environ, NOTIFY_SOCKET=notify_path)
        weston_env.pop('DISPLAY', None)
        weston_env.pop('WAYLAND_DISPLAY', None)
        args = ['weston', '--backend=headless-backend.so', '--use-pixman', '--width=%d' % width,
                '--height=%d' % height, '--socket=' + name, '--idle-time=0', '--no-config',
                '--modules=systemd-notify.so', '--log=' + log_path]
        try:
            weston = subprocess.Popen(args, env=weston_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
        except OSError as error:
            raise SetupError('cannot start weston: %s' % error) from None
        started.append(weston)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and weston.poll() is None:
            try:
                if b'READY=1' in notify.recv(4096).split(b'\n'):
                    return name
            except socket.timeout:
                continue
    if not os.path.exists(log_path):
        raise SetupError('weston ended before it wrote its log')
    with open(log_path, errors='replace') as log:
        tail = log.read()[-2000:]
    raise SetupError('weston did not start; its log ends:\n' + tail)


def secrets_owner_pid():
    """The process id that owns the secrets service's name on the session bus,
    or None."""
    result = subprocess.run(['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/',
                             'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:' + SECRETS_NAME],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    words = result.stdout.split()
    if result.returncode != 0 or 'uint32' not in words:
        return None
    return int(words[words.index('uint32') + 1])


def start_keyring(mode, daemon_env, control):
    """Starts the daemon with its control folder at control; returns its pid,
    or None with a warning on standard error when it does not take the secrets
    name."""
    if mode == 'login':
        args, password = ['gnome-keyring-daemon', '--unlock'], KEYRING_PASSWORD  # an empty one makes no keyring
    else:
        args, password = ['gnome-keyring-daemon', '--start'], ''
    args += ['--components=secrets', '--daemonize', '--control-directory=' + control]
    try:
        result = subprocess.run(args, input=password, env=daemon_env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        print('sealed: warning: gnome-keyring-daemon did not start: %s' % error, file=sys.stderr)
        return None
    if result.returncode != 0:
        print('sealed: warning: gnome-keyring-daemon did not start: ' + result.stderr.strip(), file=sys.stderr)
        return None
    for _ in range(100):
        pid = secrets_owner_pid()
        if pid:
            return pid
        time.sleep(0.1)
    print('sealed: warning: the keyring daemon did not take ' + SECRETS_NAME, file=sys.stderr)
    return None


def stop_keyring(pid):
    # A test may have stopped the daemon (SIGSTOP); it must wake to end.
    for signal_number in (signal.SIGCONT, signal.SIGTERM):
        try:
            os.kill(pid, signal_number)
        except ProcessLookupError:
            return


def stop_processes(processes):
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_command(argv):
    """Runs the command with SIGTERM and SIGHUP passed on; Ctrl+C reaches it
    from the terminal, so this process only waits. Returns its status."""
    try:
        child = subprocess.Popen(argv)
    except OSError as error:
        print('sealed: cannot run %s: %s' % (argv[0], error), file=sys.stderr)
        return 127

    def pass_on(signal_number, _frame):
        child.send_signal(signal_number)
    handlers = {number: signal.signal(number, pass_on) for number in (signal.SIGTERM, signal.SIGHUP)}
    handlers[signal.SIGINT] = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        status = child.wait()
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)
    return 128 - status if status < 0 else status


def run_inside(options, workdir):
    """The last stage: display and keyring, then the command; everything
    started here is ended and the work folder removed afterwards."""
    started, keyring_pid, status = [], None, SETUP_FAILED
    try:
        if options.display:
            os.environ['DISPLAY'] = start_display(options.screen, workdir, started)
            os.environ['GDK_BACKEND'] = 'x11'
            os.environ.pop('WAYLAND_DISPLAY', None)
        if options.wayland:
            if options.home is None:
                runtime = os.path.join(workdir, 'runtime')
                os.mkdir(runtime, 0o700)
                os.environ['XDG_RUNTIME_DIR'] = runtime
            os.environ['WAYLAND_DISPLAY'] = start_wayland(options.screen, workdir, started)
            os.environ['GDK_BACKEND'] = 'wayland'
            os.environ.pop('DISPLAY', None)
        if options.keyring:
            # Without a sealed home the daemon must not reach the user's own
            # keyring files or control socket.
            daemon_env = dict(os.environ)
            if options.home is None:
                daemon_env.update(home_environ(os.path.join(workdir, 'keyring')))
            control = os.path.join(daemon_env['XDG_RUNTIME_DIR'], 'keyring')
            keyring_pid = start_keyring(options.keyring, daemon_env, control)
            if keyring_pid:
                os.environ['GNOME_KEYRING_CONTROL'] = control
                os.environ['TALVO_SEALED_KEYRING_PID'] = str(keyring_pid)
        if options.bus:
            os.environ['NO_AT_BRIDGE'] = '1'
        os.environ['TALVO_SEALED'] = ','.join(wall for wall in options.walls if wall != 'keyring' or keyring_pid)
        status = run_command(options.command)
    except SetupError as error:
        print('sealed: ' + str(error), file=sys.stderr)
    finally:
        if keyring_pid:
            stop_keyring(keyring_pid)
        stop_processes(started)
        bus_log = os.path.join(workdir, 'bus.log')
        if status != 0 and options.quiet_bus and os.path.exists(bus_log):
            with open(bus_log, errors='replace') as log:
                text = log.read()
            if text:
                sys.stderr.write('sealed: the session bus wrote:\n' + text)
        shutil.rmtree(workdir, ignore_errors=True)
    return status


def main(argv):
    options = parse_args(argv)
    if options.stage == 'session':
        take_back_output(options.output_fds)
        return run_inside(options, options.workdir)
    workdir = None
    try:
        if options.stage == 'outside' and options.net:
            enter_network(options)
        if options.net:
            bring_loopback_up()
            if options.display:
                private_display_sockets()
        workdir = tempfile.mkdtemp(prefix='talvo-sealed-')
        if options.home is not None:
            os.environ.update(home_environ(os.path.abspath(options.home or os.path.join(workdir, 'home'))))
        if options.bus:
            enter_session(options, workdir)
    except SetupError as error:
        print('sealed: ' + str(error), file=sys.stderr)
        if workdir:
            shutil.rmtree(workdir, ignore_errors=True)
        return SETUP_FAILED
    return run_inside(options, workdir)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
