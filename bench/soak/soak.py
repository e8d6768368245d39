#!/usr/bin/env python3
"""Soak benchmark of TALVO Control under a long load, run by hand.

    bench/soak/soak.py --build BUILD_DIR transfers [--count 10] [--mib 256]
    bench/soak/soak.py --build BUILD_DIR lab [--seconds 3600] [--payload 4194000] [--run-seconds 290]

transfers: --count files of --mib MiB, each built in the page and sent through
the real application one after the other; each saved file is checked and
removed.
lab: the verified owner switches the lab on; the page's lab bridge pads each
tick answer to about --payload bytes of JSON (the largest render payload the
application passes on is 4194304 bytes); lab runs of --run-seconds follow one
another, each ending with a report that the application saves.

Both sample once a second the resident memory (VmRSS) and the open descriptors
of the application's process tree (talvo-control and its WebKit children) and
print min/median/max per transfer or per minute, with the least-squares slope
over the run after the first minute (or transfer). The lab also prints the
ticks expected (one per second while the lab is on), answered (the page's tick
function ran) and dropped (the timer fired while a tick was still pending, or
fired late; the intervals of the samples the page received tell the two
apart), and the reports saved against the runs ended.

Goals: resident memory flat (slope near 0 after the warm-up), no descriptor
growth, no ticks lost beyond the pending rule.

It runs in the sealed environment of the end-to-end tests, with their helpers
and the transfer benchmark's /proc sampling (bench/transfer_e2e).
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, '..', '..', 'tests')
sys.path.insert(0, os.path.join(TESTS, 'e2e'))
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(HERE, '..', 'transfer_e2e'))

import files_support  # noqa: E402
import harness  # noqa: E402
import run as e2e_run  # noqa: E402
import sealed  # noqa: E402
import transfer_e2e  # noqa: E402

MIB = 1 << 20
LONG_TIMEOUT = 3600
LAB_REPORTS = ('PerformanceLab', 'reports')


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the CMake build folder')
    parser.add_argument('--stage', default='outside', choices=['outside', 'inside'], help=argparse.SUPPRESS)
    modes = parser.add_subparsers(dest='mode', required=True)
    transfers = modes.add_parser('transfers', help='transfers one after the other')
    transfers.add_argument('--count', type=int, default=10, help='number of transfers')
    transfers.add_argument('--mib', type=int, default=256, help='size of each file in MiB')
    lab = modes.add_parser('lab', help='a long lab run at 1 Hz')
    lab.add_argument('--seconds', type=int, default=3600, help='how long the lab stays on')
    lab.add_argument('--payload', type=int, default=4194000, help='JSON bytes of each tick answer')
    lab.add_argument('--run-seconds', type=int, default=290, help='length of each lab run before its stop')
    return parser.parse_args()


def descriptor_count(pid):
    """Open descriptors summed over the process tree under pid."""
    total = 0
    for member in transfer_e2e.process_tree(pid):
        try:
            total += len(os.listdir('/proc/%d/fd' % member))
        except OSError:  # ended while being listed
            continue
    return total


class Sampler(threading.Thread):
    """Once a second: (seconds since start, resident MiB, descriptors) of the
    tree under pid, each sample tagged with the current phase."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.phase = 0
        self.samples = []  # (phase, t, mib, fds)
        self.skipped = 0
        self.done = threading.Event()
        self.started_at = time.monotonic()

    def run(self):
        while not self.done.is_set():
            try:
                self.samples.append((self.phase, time.monotonic() - self.started_at,
                                     transfer_e2e.resident_mib(self.pid), descriptor_count(self.pid)))
            except ProcessLookupError:
                # Some process on the machine ended between the open and the
                # read of its /proc entry; the next second samples again.
                self.skipped += 1
            self.done.wait(1.0)

    def stop(self):
        self.done.set()
        self.join()


def spread(values):
    return '%.1f/%.1f/%.1f' % (min(values), statistics.median(values), max(values))


def slope_per_hour(samples, index):
    """Least-squares slope of column index against time, per hour."""
    if len(samples) < 3:
        return float('nan')
    times = [s[1] for s in samples]
    values = [s[index] for s in samples]
    return statistics.linear_regression(times, values).slope * 3600


def print_curve(samples, label, warm_phase, names=None):
    """One line per phase (a transfer or a minute; names gives labels of
    others), then the slopes after the warm-up phase."""
    names = names or {}
    phases = sorted({s[0] for s in samples})
    print('  %-10s resident MiB min/median/max    descriptors min/median/max  samples' % label)
    for phase in phases:
        part = [s for s in samples if s[0] == phase]
        print('  %-10s %-30s %-27s %d' % (names.get(phase, phase), spread([s[2] for s in part]),
                                          spread([s[3] for s in part]), len(part)))
    settled = [s for s in samples if s[0] > warm_phase]
    if settled:
        print('  after %s %s: resident %+.1f MiB/h, descriptors %+.2f /h (%d samples); '
              'first %.1f MiB %d fds, last %.1f MiB %d fds'
              % (label, warm_phase, slope_per_hour(settled, 2), slope_per_hour(settled, 3), len(settled),
                 settled[0][2], settled[0][3], settled[-1][2], settled[-1][3]))


def soak_transfers(args, app, service):
    page = files_support.FilePage(service)
    page.wait_ready()
    size = args.mib * MIB
    sampler = Sampler(app.process.pid)
    sampler.start()
    seconds = []
    try:
        for number in range(1, args.count + 1):
            sampler.phase = number
            page.order('build', LONG_TIMEOUT, size=size, seed=number)
            sent = page.order('send', LONG_TIMEOUT, kept=True, name='soak-%d.bin' % number)
            if not sent.get('ok'):
                raise SystemExit('transfer %d was not saved: %s' % (number, sent.get('error')))
            path = sent['saved']['path']
            if files_support.file_digest(path) != files_support.pattern_digest(size, number):
                raise SystemExit('transfer %d: the saved file differs from the page\'s' % number)
            os.unlink(path)
            seconds.append(sent['ms'] / 1000)
            print('  transfer %d: %.1f s, %.1f MB/s' % (number, seconds[-1], size / seconds[-1] / 1e6), flush=True)
        sampler.phase = args.count + 1  # at rest after the last one
        time.sleep(10)
    finally:
        sampler.stop()
    print('soak transfers: %d x %d MiB, %.0f s in all' % (args.count, args.mib, sum(seconds)))
    print_curve(sampler.samples, 'transfer', 1, {0: 'before', args.count + 1: 'after'})


def soak_lab(args, app, service, home):
    done = service.run('request', type='performanceLabAccount', fields={'token': 'e2e-owner'})
    if done['reply'].get('allowed') is not True:
        raise SystemExit('the owner was not verified: %s' % done['reply'])
    service.run('lab-pad', bytes=args.payload)
    sampler = Sampler(app.process.pid)
    service.run('post', body={'type': 'performanceLabToggle', 'enabled': True})
    service.wait_report('lab-enable', enabled=True)
    on_at = time.monotonic()
    sampler.start()
    runs = 0
    try:
        while True:
            left = args.seconds - (time.monotonic() - on_at)
            if left < 20:
                break
            sampler.phase = int((time.monotonic() - on_at) // 60)
            service.run('lab-run', LONG_TIMEOUT, ms=int(min(args.run_seconds, left - 10) * 1000))
            runs += 1
            counts = service.run('lab-pad', bytes=args.payload)
            print('  run %d ended at %.0f s: %d ticks, last answer %d bytes' %
                  (runs, time.monotonic() - on_at, counts['ticks'], counts['lastBytes']), flush=True)
        time.sleep(max(0.0, args.seconds - (time.monotonic() - on_at)))
        counts = service.run('lab-pad', bytes=args.payload)
        on_for = time.monotonic() - on_at
        service.run('post', body={'type': 'performanceLabToggle', 'enabled': False})
        service.wait_report('lab-enable', enabled=False)
    finally:
        sampler.stop()
    for index, sample in enumerate(sampler.samples):
        sampler.samples[index] = (int(sample[1] // 60),) + sample[1:]
    # The page counts with its own clock; the first tick comes up to a second
    # after the switch.
    expected = int(on_for)
    answered = counts['ticks']
    folder = os.path.join(home.lock_folder, *LAB_REPORTS)
    reports = len(os.listdir(folder)) if os.path.isdir(folder) else 0
    time.sleep(2)
    reports_after = len(os.listdir(folder)) if os.path.isdir(folder) else 0
    print('soak lab: on for %.0f s, tick answers of %d bytes' % (on_for, counts['lastBytes']))
    print('  ticks expected %d, answered %d, dropped %d (%.2f%%); page saw ticks over %.0f s'
          % (expected, answered, expected - answered, 100.0 * (expected - answered) / max(1, expected),
             (counts['lastTickAt'] - counts['firstTickAt']) / 1000 if counts['firstTickAt'] else 0))
    intervals = {int(k): v for k, v in counts['intervals'].items()}
    skipped = sum((seconds - 1) * n for seconds, n in intervals.items())
    print('  sample intervals by whole seconds: %s; fires skipped while a tick was pending about %d, '
          'late fires added up to %.0f s'
          % (', '.join('%d s: %d' % item for item in sorted(intervals.items())), skipped, counts['slipMs'] / 1000))
    print('  runs ended %d, reports saved %d before the switch-off, %d after it' % (runs, reports, reports_after))
    print_curve(sampler.samples, 'minute', 0)


def soak(args):
    artifacts = tempfile.mkdtemp(prefix='talvo-bench-soak-')  # logs, kept
    service = harness.Service(os.path.join(artifacts, 'devservice.log'))
    service.start()
    home = harness.Home()
    app = harness.App(home, os.path.join(artifacts, 'app.log')).start()
    try:
        app.wait_window()
        service.wait_report('loaded', frame='main', href=harness.HOME_URL)
        service.wait_report('initialize')
        if args.mode == 'transfers':
            soak_transfers(args, app, service)
        else:
            soak_lab(args, app, service, home)
        if app.process.poll() is not None:
            raise SystemExit('the application ended (%d) during the soak' % app.process.returncode)
    finally:
        app.stop()
        service.stop()
        home.remove()
    print('  logs in %s' % artifacts)


def main():
    args = parse_args()
    args.build = os.path.abspath(args.build)
    if args.stage == 'outside':
        e2e_run.certificate_dir(args.build)
        command = [sys.executable, os.path.abspath(__file__), '--build', args.build, '--stage', 'inside'] + sys.argv[1:]
        sealed.exec_sealed(command, net=True, display=True, keyring='login')
    else:
        workdir = tempfile.mkdtemp(prefix='talvo-bench-')
        try:
            os.environ.update({'TALVO_E2E_BUILD': args.build,
                               'TALVO_E2E_CERT_DIR': e2e_run.certificate_dir(args.build),
                               'TALVO_E2E_ARTIFACTS': workdir})
            soak(args)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == '__main__':
    main()
