#!/usr/bin/env python3
"""Start-up benchmark: TALVO Control beside WebKitGTK's MiniBrowser.

    bench/startup/startup_bench.py --build BUILD_DIR [--rounds N] [--idle SECONDS] [--other-app BINARY]

Both programs load the development home page, https://localhost/trial/1.1.1/preview,
from the development service in the sealed environment of the end-to-end tests
(tests/sealed.py: a private network namespace with loopback only, a private
D-Bus session, Xvfb with openbox, an unlocked keyring; and a temporary home per
program). The service serves a copy of devservice/www whose home page also
loads load_report.js, which reports the page's load event with Date.now().

Per launch it measures
  - launch to load: from just before the process is started to the main
    frame's load event, the same signal for both programs;
  - for TALVO Control also load to native UI: the load event to the first
    "talvo:native-ui" event, when the application has initialised the page;
  - CPU to load: the user and system time the process tree has used when the
    load is reported (steadier than wall time on a busy machine);
  - resident memory once idle: IDLE seconds after the load, the sum of VmRSS
    (and of Pss) over the process and all its descendants (the WebKit web,
    network and other helper processes).
The programs alternate, one unmeasured warm-up launch each first; the medians of
the measured launches are printed with the ratios TALVO Control / MiniBrowser.
--other-app adds another TALVO Control executable (another build, e.g. the one
before a change, with its resources beside it as installed) to the same
alternation, so that two builds compare on the same machine at the same time.
The same executable also runs unconfined (TALVO_UNCONFINED_WEB_CONTENT=1), so
that the cost of WebKit's sandbox shows beside the product as shipped.

MiniBrowser is the baseline, not our application: it runs with
--ignore-tls-errors so that it accepts the service's self-signed certificate,
which TALVO Control trusts through its build setting, and with --enable-sandbox,
as TALVO Control's web processes run sandboxed.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'e2e'))
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
sys.dont_write_bytecode = True  # leave no caches in the tests' folder

import harness  # noqa: E402  (tests/e2e: the test home, the service and process helpers)
import run as e2e  # noqa: E402  (tests/e2e: the build's certificate)
import sealed  # noqa: E402  (tests/sealed.py)

HOME_URL = 'https://localhost/trial/1.1.1/preview'
APP = 'TALVO Control'
OTHER_APP = 'TALVO Control (other)'
UNCONFINED = 'TALVO Control (no sandbox)'
BASELINE = 'MiniBrowser'
MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
LOAD_TIMEOUT = 90
NATIVE_UI_TIMEOUT = 30
REPORTER = 'bench-load.js'


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the CMake build folder')
    parser.add_argument('--rounds', type=int, default=5, help='measured launches per program (default 5)')
    parser.add_argument('--idle', type=float, default=5.0,
                        help='seconds after the load before memory is read (default 5)')
    parser.add_argument('--other-app', help='another talvo-control executable to measure beside the first')
    parser.add_argument('--stage', default='outside', choices=['outside', 'inside'],
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.rounds < 1 or args.idle < 0:
        parser.error('--rounds must be at least 1 and --idle not negative')
    args.build = os.path.abspath(args.build)
    if args.other_app:
        args.other_app = os.path.abspath(args.other_app)
    return args


def run_sealed(args):
    """Re-enters this script inside the sealed environment. The session bus
    and the services it starts write to standard output and error; that goes
    to a log, shown only when the benchmark fails."""
    command = [sys.executable, os.path.abspath(__file__), '--stage', 'inside', '--build', args.build,
               '--rounds', str(args.rounds), '--idle', str(args.idle)]
    if args.other_app:
        command += ['--other-app', args.other_app]
    sealed.exec_sealed(command, net=True, display=True, keyring='login', quiet_bus=True)


def bench_www(workdir):
    """A copy of the service's pages whose home page also loads the reporter."""
    www = os.path.join(workdir, 'www')
    shutil.copytree(os.path.join(SOURCE, 'devservice', 'www'), www)
    shutil.copy(os.path.join(HERE, 'load_report.js'), os.path.join(www, 'e2e', REPORTER))
    page = os.path.join(www, 'preview.html')
    with open(page) as source:
        html = source.read()
    if '</body>' not in html:
        raise SystemExit('the home page has no </body>')
    with open(page, 'w') as out:
        out.write(html.replace('</body>', '<script src="/e2e/%s"></script>\n</body>' % REPORTER, 1))
    return www


def first_report(service, kind):
    for report in service.call('GET', '/e2e/reports'):
        if report.get('kind') == kind and report.get('href') == HOME_URL:
            return report
    return None


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first), or
    None when the process is gone."""
    try:
        with open('/proc/%s/stat' % pid) as stat:
            return stat.read().rsplit(')', 1)[1].split()
    except OSError:
        return None


def descendants(root):
    """The process and all its descendants, from /proc."""
    children = {}
    for entry in os.listdir('/proc'):
        fields = stat_fields(entry) if entry.isdigit() else None
        if fields:
            children.setdefault(int(fields[1]), []).append(int(entry))
    found, pending = [], [root]
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending.extend(children.get(pid, []))
    return found


def tree_cpu_ms(root):
    """CPU time (user and system) used so far by the processes of the tree."""
    ticks = 0
    for pid in descendants(root):
        fields = stat_fields(pid)
        if fields:
            ticks += int(fields[11]) + int(fields[12])  # utime, stime
    return ticks * 1000 / os.sysconf('SC_CLK_TCK')


def status_kib(pid, path, key):
    try:
        with open('/proc/%d/%s' % (pid, path)) as source:
            for line in source:
                if line.startswith(key + ':'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_memory(root):
    """(VmRSS sum, Pss sum, process count) of the tree, in KiB."""
    pids = descendants(root)
    rss = sum(status_kib(pid, 'status', 'VmRSS') for pid in pids)
    pss = sum(status_kib(pid, 'smaps_rollup', 'Pss') for pid in pids)
    return rss, pss, len(pids)


def group_alive(pgid):
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                if os.getpgid(int(entry)) == pgid:
                    return True
            except OSError:
                continue
    return False


def stop_group(process):
    """Ends the launched program and every process of its group."""
    harness.stop_process(process)
    deadline = time.monotonic() + 15
    while group_alive(process.pid):
        if time.monotonic() > deadline:
            os.killpg(process.pid, signal.SIGKILL)
            deadline = time.monotonic() + 15
        time.sleep(0.05)


def failure(what, log_path):
    """SystemExit with the end of the program's output (the folder goes away)."""
    with open(log_path, errors='replace') as log:
        lines = log.readlines()[-20:]
    return SystemExit(what + '; its last output:\n' + ''.join(lines))


def wait_report(service, process, kind, timeout):
    """The first report of that kind, or None when the time is up or the
    program has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        report = first_report(service, kind)
        if report:
            return report
        time.sleep(0.05)
    return None


def launch(name, command, home, service, idle, log_path, extra_env=None):
    """One launch: its figures, or SystemExit when the page never loads."""
    service.call('DELETE', '/e2e/reports')
    environ = dict(home.environ(), **(extra_env or {}))
    with open(log_path, 'a') as log:
        started = time.time()
        process = subprocess.Popen(command, env=environ, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
    try:
        load = wait_report(service, process, 'bench-load', LOAD_TIMEOUT)
        if not load:
            raise failure('%s did not report the home page\'s load within %ss' % (name, LOAD_TIMEOUT), log_path)
        cpu_ms = tree_cpu_ms(process.pid)
        native_ui = None
        if name.startswith(APP):
            native = wait_report(service, process, 'bench-native-ui', NATIVE_UI_TIMEOUT)
            if not native:
                raise failure('%s did not initialise the page' % name, log_path)
            native_ui = native['epochMs'] - load['epochMs']
        idle_until = load['epochMs'] / 1000 + idle
        time.sleep(max(0.0, idle_until - time.time()))
        rss, pss, count = tree_memory(process.pid)
    finally:
        stop_group(process)
    return {'load_ms': load['epochMs'] - started * 1000, 'navigation_ms': load['sinceNavigationMs'],
            'native_ui_ms': native_ui, 'cpu_ms': cpu_ms, 'rss_kib': rss, 'pss_kib': pss, 'processes': count}


def median(runs, key):
    values = [run[key] for run in runs if run[key] is not None]
    return statistics.median(values) if values else None


def print_results(results, rounds):
    base = results[BASELINE]
    print('start-up: %d launches per program after one warm-up each; medians' % rounds)
    print('%-22s %12s %13s %12s %12s %11s %11s %5s' % ('', 'launch->load', '(in the page)', 'load->native',
                                                     'CPU to load', 'RSS idle', 'Pss idle', 'procs'))
    for name, runs in results.items():
        native = median(runs, 'native_ui_ms')
        print('%-22s %9.0f ms %10.0f ms %12s %9.0f ms %7.1f MiB %7.1f MiB %5d'
              % (name, median(runs, 'load_ms'), median(runs, 'navigation_ms'),
                 '-' if native is None else '%.0f ms' % native, median(runs, 'cpu_ms'),
                 median(runs, 'rss_kib') / 1024, median(runs, 'pss_kib') / 1024, median(runs, 'processes')))
    for name, runs in results.items():
        if name == BASELINE:
            continue
        print('ratio %s / %s: launch->load %.2f (goal <= 1), RSS %.2f (goal <= 1); CPU to load %.2f, Pss %.2f'
              % (name, BASELINE, median(runs, 'load_ms') / median(base, 'load_ms'),
                 median(runs, 'rss_kib') / median(base, 'rss_kib'), median(runs, 'cpu_ms') / median(base, 'cpu_ms'),
                 median(runs, 'pss_kib') / median(base, 'pss_kib')))
    for other_name in (UNCONFINED, OTHER_APP):
        if other_name not in results:
            continue
        app, other = results[APP], results[other_name]
        print('ratio %s / %s: launch->load %.2f, CPU to load %.2f, RSS %.2f, Pss %.2f'
              % (APP, other_name, median(app, 'load_ms') / median(other, 'load_ms'),
                 median(app, 'cpu_ms') / median(other, 'cpu_ms'), median(app, 'rss_kib') / median(other, 'rss_kib'),
                 median(app, 'pss_kib') / median(other, 'pss_kib')))
    for name, runs in results.items():
        print('  %s launches: %s' % (name, ', '.join('%.0f ms / %.1f MiB' % (run['load_ms'], run['rss_kib'] / 1024)
                                                    for run in runs)))


def run_bench(args):
    workdir = tempfile.mkdtemp(prefix='talvo-bench-startup-')
    os.environ.update({'TALVO_E2E_BUILD': args.build, 'TALVO_E2E_CERT_DIR': e2e.certificate_dir(args.build)})
    service = harness.Service(os.path.join(workdir, 'devservice.log'), www=bench_www(workdir))
    homes = {}
    try:
        try:
            service.start()
        except AssertionError:
            raise failure('the development service did not start', service.log_path) from None
        commands = {
            APP: [os.path.join(args.build, 'bin', 'talvo-control')],
            UNCONFINED: [os.path.join(args.build, 'bin', 'talvo-control')],
            BASELINE: [MINIBROWSER, '--ignore-tls-errors', '--enable-sandbox', HOME_URL],
        }
        extra_env = {UNCONFINED: {'TALVO_UNCONFINED_WEB_CONTENT': '1'}}
        if args.other_app:
            commands[OTHER_APP] = [args.other_app]
        homes = {name: harness.Home() for name in commands}
        results = {name: [] for name in commands}
        order = list(commands)
        for round_index in range(args.rounds + 1):
            for name in (order if round_index % 2 == 0 else order[::-1]):
                log_path = os.path.join(workdir, name.replace(' ', '-') + '.log')
                figures = launch(name, commands[name], homes[name], service, args.idle, log_path,
                                 extra_env.get(name))
                if round_index > 0:
                    results[name].append(figures)
        print_results(results, args.rounds)
        return 0
    finally:
        service.stop()
        for home in homes.values():
            home.remove()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    args = parse_args()
    if args.stage == 'outside':
        for path in (os.path.join(args.build, 'bin', 'talvo-control'), MINIBROWSER, args.other_app or MINIBROWSER):
            if not os.access(path, os.X_OK):
                raise SystemExit('missing ' + path)
        e2e.certificate_dir(args.build)
        run_sealed(args)
    else:
        sys.exit(run_bench(args))


if __name__ == '__main__':
    main()
