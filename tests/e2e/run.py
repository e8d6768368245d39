#!/usr/bin/env python3
"""Runs the end-to-end tests of TALVO Control in a sealed environment.

    tests/e2e/run.py --build BUILD_DIR [--wayland] [--artifacts DIR] [-k PATTERN]

The run re-enters itself inside tests/sealed.py's walls: a private network
namespace with only loopback, so port 443 is free and no traffic leaves; a
private D-Bus session; one Xvfb display with openbox; an unlocked keyring.
Then it runs the test modules of this folder (test_*.py) with unittest and
exits non-zero when any test fails. The build must be a development build: it
trusts the development certificate (TALVO_TRUSTED_CERTIFICATE=ON) that it made
in <build>/devservice-cert, where the development service finds it too.

--wayland runs the Wayland leg instead: a headless weston compositor in place
of Xvfb and openbox, and the modules wayland_test_*.py, which observe the
application through its page, its files and its processes only. Its artefacts
go to BUILD/e2e-wayland-artifacts by default.
"""

import argparse
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True  # the test modules leave no __pycache__ in the source tree

import sealed  # noqa: E402  (tests/sealed.py)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the CMake build folder')
    parser.add_argument('--wayland', action='store_true', help='the Wayland leg: weston, wayland_test_*.py')
    parser.add_argument('--artifacts', help='where logs and screenshots go (default: BUILD/e2e-artifacts, '
                        'or BUILD/e2e-wayland-artifacts with --wayland)')
    parser.add_argument('-k', dest='patterns', action='append', default=[],
                        help='run only tests whose name contains this text (repeatable)')
    parser.add_argument('--stage', default='outside', choices=['outside', 'inside'],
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


def run_sealed(args):
    """Re-enters this script inside the sealed environment."""
    command = [sys.executable, os.path.abspath(__file__), '--stage', 'inside', '--build', args.build,
               '--artifacts', args.artifacts]
    if args.wayland:
        command.append('--wayland')
    for pattern in args.patterns:
        command += ['-k', pattern]
    sealed.exec_sealed(command, net=True, display=not args.wayland, wayland=args.wayland, keyring='login')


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
    os.environ['TALVO_E2E_BUILD'] = args.build
    os.environ['TALVO_E2E_ARTIFACTS'] = args.artifacts
    os.environ['TALVO_E2E_CERT_DIR'] = certificate_dir(args.build)
    modules = 'wayland_test_*.py' if args.wayland else 'test_*.py'
    suite = select(unittest.defaultTestLoader.discover(HERE, pattern=modules, top_level_dir=HERE), args.patterns)
    display = 'Wayland ' + os.environ['WAYLAND_DISPLAY'] if args.wayland else 'display ' + os.environ['DISPLAY']
    print('End-to-end tests in %s (%s, artifacts in %s)' % (args.build, display, args.artifacts), flush=True)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors)
    print('e2e: %d passed, %d failed, %d skipped'
          % (result.testsRun - failed - len(result.skipped), failed, len(result.skipped)), flush=True)
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


def main():
    args = parse_args()
    args.build = os.path.abspath(args.build)
    if args.stage == 'outside':
        certificate_dir(args.build)
        if args.artifacts is None:  # the default folder holds only the previous run's artefacts
            args.artifacts = os.path.join(args.build, 'e2e-wayland-artifacts' if args.wayland else 'e2e-artifacts')
            shutil.rmtree(args.artifacts, ignore_errors=True)
        args.artifacts = os.path.abspath(args.artifacts)
        os.makedirs(args.artifacts, exist_ok=True)
        run_sealed(args)
    else:
        sys.exit(run_tests(args))


if __name__ == '__main__':
    main()
