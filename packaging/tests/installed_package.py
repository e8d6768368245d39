#!/usr/bin/env python3
"""Checks the Debian package that `cpack -G DEB` made in a build folder by
running what it installs.

    packaging/tests/installed_package.py --build BUILD_DIR

The package is unpacked into a scratch root (dpkg-deb -x: no maintainer
scripts, nothing outside the root). Its fields must carry computed
dependencies, its files the installed layout. Then, inside the sealed
environment of the end-to-end tests (tests/sealed.py), the unpacked
application is started once against the development service: it must show
its window with the class that the package's desktop entry names and an icon,
and load and initialise the home page. The build must be a development build
(it trusts the development certificate) with the service built.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'e2e'))
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
sys.dont_write_bytecode = True  # leave no caches in the source tree

import harness  # noqa: E402  (tests/e2e: the home, the service, the window helpers)
import run as e2e  # noqa: E402  (tests/e2e: the build's certificate)
import sealed  # noqa: E402  (tests/sealed.py)

APP_ID = 'com.talvo.zudud111.control'
# Libraries the executable links; their packages must be in Depends.
LINKED_PACKAGES = ('libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsecret-1-0', 'libsoup-3.0-0')
# The helpers WebKit's sandbox runs; the application does not start without them.
SANDBOX_PACKAGES = ('bubblewrap', 'xdg-dbus-proxy')


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the CMake build folder holding the package')
    parser.add_argument('--root', help=argparse.SUPPRESS)
    parser.add_argument('--stage', default='outside', choices=['outside', 'inside'], help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    return args


def the_package(build):
    found = glob.glob(os.path.join(build, 'talvo-control_*.deb'))
    if len(found) != 1:
        raise SystemExit('expected one talvo-control_*.deb in %s, found %s; run cpack -G DEB there first'
                         % (build, found or 'none'))
    return found[0]


def field(package, name):
    return subprocess.run(['dpkg-deb', '--field', package, name], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def check_fields(package):
    """Problems with the package's control fields."""
    problems = []
    if field(package, 'Package') != 'talvo-control':
        problems.append('Package is %r' % field(package, 'Package'))
    depends = [alternative.split()[0] for part in field(package, 'Depends').split(',')
               for alternative in part.split('|') if alternative.strip()]
    for name in LINKED_PACKAGES + SANDBOX_PACKAGES:
        if name not in depends:
            problems.append('Depends has no %s: %s' % (name, field(package, 'Depends')))
    return problems


def check_layout(root):
    problems = []
    for path in ('usr/bin/talvo-control', 'usr/share/talvo-control/native-ui-bootstrap.js',
                 'usr/share/applications/%s.desktop' % APP_ID, 'usr/share/metainfo/%s.metainfo.xml' % APP_ID,
                 'usr/share/icons/hicolor/scalable/apps/%s.svg' % APP_ID,
                 'usr/share/icons/hicolor/48x48/apps/%s.png' % APP_ID,
                 'usr/lib/talvo-control/web-extensions/libtalvo-page-bridge.so'):
        if not os.path.exists(os.path.join(root, path)):
            problems.append('the package has no /' + path)
    return problems


def desktop_value(root, key):
    with open(os.path.join(root, 'usr', 'share', 'applications', APP_ID + '.desktop')) as entry:
        for line in entry:
            if line.startswith(key + '='):
                return line.rstrip('\n').split('=', 1)[1]
    return None


def window_class(window):
    """WM_CLASS of the window as (instance, class)."""
    text = harness.run_tool('xprop', '-id', str(window), 'WM_CLASS').stdout
    return tuple(part.strip().strip('"') for part in text.split('=', 1)[1].split(','))


def icon_sizes(window):
    """The sizes of the images in the window's icon. GTK gives a window
    without one a generic 48 x 48 icon; ours comes at 48 and 128."""
    text = harness.run_tool('xprop', '-id', str(window), '_NET_WM_ICON').stdout
    return sorted(set(re.findall(r'Icon \((\d+) x (\d+)\)', text)))


def run_installed(args):
    """Runs the unpacked application once; the problems found."""
    os.environ.update({'TALVO_E2E_BUILD': args.build, 'TALVO_E2E_CERT_DIR': e2e.certificate_dir(args.build)})
    workdir = tempfile.mkdtemp(prefix='talvo-package-run-')
    service = harness.Service(os.path.join(workdir, 'devservice.log'))
    home = harness.Home()
    app = harness.App(home, os.path.join(workdir, 'talvo-control.log'),
                      binary=os.path.join(args.root, 'usr', 'bin', 'talvo-control'))
    problems = []
    try:
        service.start()
        window = app.start().wait_window()
        service.wait_report('loaded', frame='main')
        service.wait_report('initialize')
        expected = desktop_value(args.root, 'StartupWMClass')
        if window_class(window) != (expected, expected):
            problems.append('the window class is %s; the desktop entry says StartupWMClass=%s'
                            % (window_class(window), expected))
        if icon_sizes(window) != [('128', '128'), ('48', '48')]:
            problems.append('the window\'s icon is not the application\'s: images of %s' % icon_sizes(window))
    except AssertionError as error:
        problems.append(str(error))
    finally:
        app.stop()
        service.stop()
        home.remove()
        if problems:
            with open(app.log_path, errors='replace') as log:
                problems.append('its output:\n' + ''.join(log.readlines()[-20:]))
        shutil.rmtree(workdir, ignore_errors=True)
    return problems


def main():
    args = parse_args()
    if args.stage == 'inside':
        problems = run_installed(args)
        for problem in problems:
            print('package: ' + problem, file=sys.stderr)
        sys.exit(1 if problems else 0)

    e2e.certificate_dir(args.build)
    package = the_package(args.build)
    root = tempfile.mkdtemp(prefix='talvo-package-root-')
    try:
        subprocess.run(['dpkg-deb', '-x', package, root], check=True)
        problems = check_fields(package) + check_layout(root)
        if problems:
            for problem in problems:
                print('package: ' + problem, file=sys.stderr)
            return 1
        command = [sys.executable, os.path.abspath(__file__), '--stage', 'inside', '--build', args.build,
                   '--root', root]
        status = subprocess.run(sealed.command(command, net=True, display=True, keyring='login',
                                               quiet_bus=True)).returncode
        if status == 0:
            print('package: %s unpacks, starts and shows the home page' % os.path.basename(package))
        return status
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
