#!/usr/bin/env python3
"""Runs the end-to-end tests of TALVO Control in a sealed environment.

    tests/e2e/run.py --build BUILD_DIR [--artifacts DIR] [-k PATTERN]

The run re-enters itself three times, each step adding one wall:
  1. a private network namespace (unshare --net; --map-root-user when not
     root) with only loopback up, so port 443 is free and no traffic leaves;
  2. a private D-Bus session (dbus-run-session);
  3. one Xvfb display with openbox, and an unlocked keyring daemon.
Then it runs the test modules of this folder with unittest and exits non-zero
when any test fails. The build must be a development build: it trusts the
development certificate (TALVO_TRUSTED_CERTIFICATE=ON) that it made in
<build>/devservice-cert, where the development service finds it too.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # the test modules leave no __pycache__ in the source tree
SCREEN = '1280x800x24'
# Openbox keeps a top margin out of the work area, so that the work area and
# the monitor differ and each presentation shows in the geometry.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>32</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
</openbox_config>
"""


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the CMake build folder')
    parser.add_argument('--artifacts', help='where logs and screenshots go (default: BUILD/e2e-artifacts)')
    parser.add_argument('-k', dest='patterns', action='append', default=[],
                        help='run only tests whose name contains this text (repeatable)')
    parser.add_argument('--stage', default='outside', choices=['outside', 'network', 'session'],
                        help=argparse.SUPPRESS)
    return parser.parse_args()


def certificate_dir(build):
    """The folder of the development certificate that the build made and
    compiled in; exits with the reason when the build has none."""
    trust = ''
    with open(os.path.join(build, 'CMakeCache.txt')) as cache:
        for line in cache:
            if line.startswith('TALVO_TRUSTED_CERTIFICATE:'):
                trust = line.split('=', 1)[1].strip()
    if trust.upper() not in ('ON', 'TRUE', 'YES', 'Y', '1'):
        raise SystemExit('The build must trust the development certificate; configure it with '
                         '-DTALVO_TRUSTED_CERTIFICATE=ON (now: %r)' % trust)
    folder = os.path.join(build, 'devservice-cert')
    if not os.path.isfile(os.path.join(folder, 'localhost.pem')):
        raise SystemExit('No development certificate in %s: build the project first' % folder)
    return folder


def reenter(stage, args, prefix):
    command = prefix + [sys.executable, os.path.abspath(__file__), '--stage', stage, '--build', args.build,
                        '--artifacts', args.artifacts]
    for pattern in args.patterns:
        command += ['-k', pattern]
    os.execvp(command[0], command)


def start_display(workdir):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', SCREEN, '-nolisten', 'tcp',
                             '-noreset'], pass_fds=[write_end], stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as source:
        display = source.readline().strip()
    if not display:
        raise SystemExit('Xvfb did not start')
    os.environ['DISPLAY'] = ':' + display
    rc_path = os.path.join(workdir, 'openbox-rc.xml')
    with open(rc_path, 'w') as out:
        out.write(OPENBOX_RC)
    openbox = subprocess.Popen(['openbox', '--sm-disable', '--config-file', rc_path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    # The window manager is ready once it publishes the work area.
    for _ in range(200):
        probe = subprocess.run(['xprop', '-root', '_NET_WORKAREA'], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        if '=' in probe.stdout:
            break
        time.sleep(0.05)
    else:
        raise SystemExit('openbox did not start')
    return [openbox, xvfb]


def start_keyring(workdir):
    """An unlocked login keyring, in its own data folder. The password must not
    be empty: with an empty one the daemon creates no login keyring at all."""
    keyring_env = dict(os.environ, XDG_DATA_HOME=os.path.join(workdir, 'keyring-data'),
                       HOME=os.path.join(workdir, 'keyring-home'))
    os.makedirs(keyring_env['HOME'], exist_ok=True)
    result = subprocess.run(['gnome-keyring-daemon', '--unlock', '--components=secrets', '--daemonize'],
                            input='talvo-e2e-clave', env=keyring_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=60)
    if result.returncode != 0:
        print('aviso: gnome-keyring-daemon no arrancó: ' + result.stderr.strip(), file=sys.stderr)


def select(suite, patterns):
    if not patterns:
        return suite
    chosen = unittest.TestSuite()
    for test in iter_tests(suite):
        if any(pattern in test.id() for pattern in patterns):
            chosen.addTest(test)
    return chosen


def iter_tests(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from iter_tests(item)
        else:
            yield item


def run_tests(args):
    workdir = tempfile.mkdtemp(prefix='talvo-e2e-')
    processes = start_display(workdir)
    try:
        start_keyring(workdir)
        os.environ['TALVO_E2E_BUILD'] = args.build
        os.environ['TALVO_E2E_ARTIFACTS'] = args.artifacts
        os.environ['TALVO_E2E_CERT_DIR'] = certificate_dir(args.build)
        suite = select(unittest.defaultTestLoader.discover(HERE, pattern='test_*.py', top_level_dir=HERE),
                       args.patterns)
        print('Pruebas de extremo a extremo en %s (pantalla %s, artefactos en %s)'
              % (args.build, os.environ['DISPLAY'], args.artifacts), flush=True)
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
        print('e2e: %d ejecutadas, %d fallos, %d errores, %d omitidas'
              % (result.testsRun, len(result.failures), len(result.errors), len(result.skipped)), flush=True)
        return 0 if result.wasSuccessful() and result.testsRun > 0 else 1
    finally:
        for process in processes:
            process.terminate()
            process.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    args = parse_args()
    args.build = os.path.abspath(args.build)
    if args.stage == 'outside':
        certificate_dir(args.build)
        if args.artifacts is None:  # the default folder holds only the previous run's artefacts
            args.artifacts = os.path.join(args.build, 'e2e-artifacts')
            shutil.rmtree(args.artifacts, ignore_errors=True)
        args.artifacts = os.path.abspath(args.artifacts)
        os.makedirs(args.artifacts, exist_ok=True)
        unshare = ['unshare', '--net'] + ([] if os.geteuid() == 0 else ['--map-root-user'])
        reenter('network', args, unshare + ['--'])
    elif args.stage == 'network':
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
        reenter('session', args, ['dbus-run-session', '--'])
    else:
        sys.exit(run_tests(args))


if __name__ == '__main__':
    main()
