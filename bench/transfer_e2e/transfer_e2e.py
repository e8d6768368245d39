#!/usr/bin/env python3
"""End-to-end file transfer benchmark of TALVO Control, run by hand.

    bench/transfer_e2e/transfer_e2e.py --build BUILD_DIR [--mib 256] [--messages 4800] [--rounds 3] [--load N]
                                       [--cpus N]

A real page sends a file built in the page (--mib MiB) through the real
application. In the same run, before the first transfer and after each, two
baselines run in bare WebKitGTK views:
  - the send limit (bench/send_limit): the same page sender, doing the same
    work and posting the same messages one-way to a bare default-world
    handler, answered in the page; the same file size;
  - the plain handler: --messages messages of 43692 fresh base64 characters
    (32768 bytes), posted without waiting, the handler turning each into JSON
    text (the message-path benchmark's path (b), run alone).
Each transfer's MB/s is set against the mean of each baseline's runs just
before and after it. Goal: at least 0.9 of the send limit, as the median
over the rounds (1.0 at best); the ratio to the plain handler is reported
only. Beside them, for reference, the application's own message path as the
page measures it: "fileChunk" messages for a transfer that is not active, each
after the reply to the one before.

Also printed: the CPU time of the application's main thread per piece (the
scheduler's count in nanoseconds, /proc/PID/task/PID/schedstat, where the
kernel keeps it, else the clock ticks of /proc/PID/task/PID/stat; goal: at
most 30 us), with its minor page faults and wake-ups per piece, and the
resident memory of the application's process tree (talvo-control and its
WebKit children, VmRSS from /proc) at rest just before each transfer, with
the page holding the built file, and at its peak during the transfer. Goal:
the growth at most the send limit's growth in the same run plus 16 MiB.

--load N keeps N busy processes (Python loops, nice 0) running through the
whole run, to measure with other work on the machine. --cpus N runs
everything (the application, the baselines and the load) on the first N of
the CPUs this process may use, so that a machine with many cores measures as
one with N would.

It runs in the sealed environment of the end-to-end tests (tests/sealed.py: a
private network namespace, a private D-Bus session, Xvfb with openbox and a
keyring) with their helpers. The build must be a development build that trusts
the development certificate (see tests/e2e/run.py).
"""

import argparse
import json
import os
import pathlib
import re
import subprocess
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

import files_support  # noqa: E402
import harness  # noqa: E402
import run as e2e_run  # noqa: E402
import sealed  # noqa: E402

MIB = 1 << 20
PIECE = next(c['value'] for c in json.loads((pathlib.Path(HERE, '..', '..', 'resources', 'protocol', 'file-transfer.json')).read_text())['constants']
             if c['name'] == 'kPieceBytes')
MEMORY_MARGIN_MIB = 16
SPEED_GOAL = 0.9
MAIN_THREAD_GOAL_US = 30
LONG_TIMEOUT = 3600


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the CMake build folder')
    parser.add_argument('--mib', type=int, default=256, help='size of the sent file in MiB')
    parser.add_argument('--messages', type=int, default=4800, help='messages of the bare message path')
    parser.add_argument('--rounds', type=int, default=3, help='transfers, each between two runs of the baselines')
    parser.add_argument('--load', type=int, default=0, help='busy processes kept running through the run')
    parser.add_argument('--cpus', type=int, default=0, help='run on the first N usable CPUs only (0: all)')
    parser.add_argument('--stage', default='outside', choices=['outside', 'inside'],
                        help=argparse.SUPPRESS)
    return parser.parse_args()


def run_sealed(args):
    """Re-enters this script inside the sealed environment."""
    command = [sys.executable, os.path.abspath(__file__), '--stage', 'inside', '--build', args.build,
               '--mib', str(args.mib), '--messages', str(args.messages), '--rounds', str(args.rounds),
               '--load', str(args.load)]
    if args.cpus > 0:
        usable = sorted(os.sched_getaffinity(0))
        if args.cpus > len(usable):
            raise SystemExit('--cpus %d: only %d CPUs are usable here' % (args.cpus, len(usable)))
        # Inherited by everything the sealed run starts.
        os.sched_setaffinity(0, usable[:args.cpus])
    sealed.exec_sealed(command, net=True, display=True, keyring='login')


def process_tree(pid):
    """pid and all its descendants, from /proc."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as source:
                parent = int(source.read().rsplit(')', 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError):  # ended while being listed
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, pending = [], [pid]
    while pending:
        current = pending.pop()
        tree.append(current)
        pending.extend(children.get(current, []))
    return tree


def resident_by_process(pid):
    """VmRSS of each process in the tree under pid, in MiB, by command name."""
    sizes = {}
    for member in process_tree(pid):
        try:
            with open('/proc/%d/status' % member) as source:
                lines = source.read().splitlines()
        except (FileNotFoundError, ProcessLookupError):  # ended while being read
            continue
        name = next((line.split(None, 1)[1] for line in lines if line.startswith('Name:')), '?')
        kib = next((int(line.split()[1]) for line in lines if line.startswith('VmRSS:')), 0)
        sizes[name] = sizes.get(name, 0.0) + kib / 1024
    return sizes


def resident_mib(pid):
    """VmRSS summed over the process tree under pid, in MiB."""
    return sum(resident_by_process(pid).values())


def cpu_seconds(pid):
    """CPU time (user + system) of each process in the tree under pid, by
    its command name (/proc/PID/stat)."""
    tick = os.sysconf('SC_CLK_TCK')
    times = {}
    for member in process_tree(pid):
        try:
            with open('/proc/%d/stat' % member) as source:
                text = source.read()
        except (FileNotFoundError, ProcessLookupError):  # ended while being read
            continue
        name = text[text.index('(') + 1:text.rindex(')')]
        fields = text.rsplit(')', 1)[1].split()
        times[name] = times.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / tick
    return times


def main_thread_usage(pid):
    """CPU time in seconds, minor page faults and wake-ups (the times it
    waited, voluntary context switches) of the process's main thread, whose
    thread id is the process id. The time is the scheduler's own count in
    nanoseconds where the kernel keeps it: user + system time comes in clock
    ticks of 10 ms, about 1.2 us per piece of a 256 MiB file."""
    task = '/proc/%d/task/%d/' % (pid, pid)
    with open(task + 'stat') as source:
        fields = source.read().rsplit(')', 1)[1].split()
    with open(task + 'status') as source:
        waits = next(int(line.split()[1]) for line in source if line.startswith('voluntary_ctxt_switches:'))
    try:
        with open(task + 'schedstat') as source:
            seconds = int(source.read().split()[0]) / 1e9
    except FileNotFoundError:  # a kernel without scheduler statistics
        seconds = (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
    return seconds, int(fields[7]), waits


def run_baseline(command):
    """What a baseline benchmark prints; a run that fails ends this one with
    the end of what it wrote to standard error."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=LONG_TIMEOUT)
    if result.returncode != 0:
        raise SystemExit('%s ended with status %d:\n%s' % (os.path.basename(command[0]), result.returncode,
                                                           '\n'.join(result.stderr.splitlines()[-30:])))
    return result.stdout


def start_load(count):
    """count busy Python loops at nice 0, in sessions of their own."""
    return [subprocess.Popen([sys.executable, '-c', 'while True: pass'], start_new_session=True)
            for _ in range(count)]


def stop_load(load):
    for process in load:
        process.kill()
        process.wait()


def resting_mib(pid, seconds=3.0):
    """The median of the tree's resident size over a few quiet seconds."""
    samples = []
    for _ in range(int(seconds / 0.2)):
        samples.append(resident_mib(pid))
        time.sleep(0.2)
    return statistics.median(samples)


class PeakSampler(threading.Thread):
    """Samples the tree's resident size every 100 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = 0.0
        self.at_peak = {}  # by process, in the sample of the peak
        self.samples = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            sizes = resident_by_process(self.pid)
            if sum(sizes.values()) > self.peak:
                self.peak = sum(sizes.values())
                self.at_peak = sizes
            self.samples += 1
            self.done.wait(0.1)


def mb_per_s(byte_count, ms):
    return byte_count / (ms / 1000) / 1e6


def bench(args):
    load = start_load(args.load)
    try:
        measure(args)
    finally:
        stop_load(load)


def measure(args):
    artifacts = tempfile.mkdtemp(prefix='talvo-bench-transfer-')  # logs, kept
    service = harness.Service(os.path.join(artifacts, 'devservice.log'))
    service.start()
    home = harness.Home()
    app = harness.App(home, os.path.join(artifacts, 'app.log')).start()
    try:
        app.wait_window()
        page = files_support.FilePage(service)
        page.wait_ready()
        pid = app.process.pid
        size = args.mib * MIB

        # CPU per message of each process on the application's message path:
        # the same messages and replies as a transfer's, one at a time,
        # without reading, hashing or encoding a file.
        path_cpu = []

        def message_path():
            cpu_before = cpu_seconds(pid)
            done = page.order('rawPath', LONG_TIMEOUT, count=args.messages, bytes=PIECE, seed=2)
            cpu_after = cpu_seconds(pid)
            path_cpu.append({name: (cpu_after[name] - cpu_before.get(name, 0.0)) * 1e6 / args.messages
                             for name in cpu_after})
            if done['length'] != 43692:
                raise SystemExit('the message path carried %d characters per message' % done['length'])
            return mb_per_s(args.messages * PIECE, done['ms'])

        def bare_handler():
            binary = os.path.join(args.build, 'bench', 'message_path', 'talvo_bench_message_path')
            out = run_baseline([binary, '--baseline-only', '1', '--messages', str(args.messages), '--rounds', '1'])
            found = re.search(r'\(b\) default-world handler:\s+\S+ messages/s\s+([0-9.]+) MB/s'
                              r'\s+all processes ([0-9.]+) us CPU/message', out)
            if not found:
                raise SystemExit('the bare handler benchmark printed no rate:\n' + out)
            bare_cpu.append(float(found.group(2)))
            return float(found.group(1))

        bare_cpu = []  # CPU per message of the bare handler's processes together, in us

        # The send limit: the same page work and messages, one-way to a bare
        # handler; its file is checked by its digest.
        limits = []

        def send_limit(seed):
            binary = os.path.join(args.build, 'bench', 'send_limit', 'talvo_bench_send_limit')
            out = run_baseline([binary, '--mib', str(args.mib), '--seed', str(seed)])
            found = re.search(r'send limit: .* ([0-9.]+) MB/s;.*\n'
                              r'  CPU per piece: main thread ([0-9.]+) us, all processes ([0-9.]+) us \(([^)]*)\)\n'
                              r'  resident .* growth ([0-9.]+) MiB \(([^)]*)\)\n'
                              r'  sha256 ([0-9a-f]{64})', out)
            if not found:
                raise SystemExit('the send limit benchmark printed no result:\n' + out)
            if found.group(7) != files_support.pattern_digest(size, seed):
                raise SystemExit('the send limit benchmark\'s page sent other bytes')
            limits.append({'rate': float(found.group(1)), 'main': float(found.group(2)),
                           'cpu': float(found.group(3)), 'by_process': found.group(4),
                           'growth': float(found.group(5)), 'growth_by_process': found.group(6)})
            return limits[-1]['rate']

        before_build = resting_mib(pid)
        raw_rates = [message_path()]
        bare_rates = [bare_handler()]
        limit_rates = [send_limit(1)]
        rounds = []
        for number in range(args.rounds):
            page.order('build', LONG_TIMEOUT, size=size, seed=number + 1)
            idle = resting_mib(pid)
            idle_by_process = resident_by_process(pid)
            sampler = PeakSampler(pid)
            cpu_before = cpu_seconds(pid)
            main_before, faults_before, waits_before = main_thread_usage(pid)
            sampler.start()
            sent = page.order('send', LONG_TIMEOUT, kept=True, name='banco-%d.bin' % number)
            sampler.done.set()
            sampler.join()
            main_after, faults_after, waits_after = main_thread_usage(pid)
            cpu_after = cpu_seconds(pid)
            pieces = size // PIECE
            cpu = {name: (cpu_after[name] - cpu_before.get(name, 0.0)) * 1e6 / pieces
                   for name in cpu_after if cpu_after[name] > cpu_before.get(name, 0.0)}
            raw_rates.append(message_path())
            bare_rates.append(bare_handler())
            limit_rates.append(send_limit(number + 2))
            if not sent.get('ok'):
                raise SystemExit('the file was not saved: %s' % sent.get('error'))
            path = sent['saved']['path']
            if files_support.file_digest(path) != files_support.pattern_digest(size, number + 1):
                raise SystemExit('the saved file differs from the page\'s')
            os.unlink(path)
            # Each transfer is set against the baselines measured just before
            # and just after it.
            file_rate = mb_per_s(size, sent['ms'])
            rounds.append({'file': file_rate, 'ratio': file_rate / statistics.mean(limit_rates[-2:]),
                           'plain_ratio': file_rate / statistics.mean(bare_rates[-2:]),
                           'main': (main_after - main_before) * 1e6 / pieces,
                           'faults': (faults_after - faults_before) / pieces,
                           'waits': (waits_after - waits_before) / pieces,
                           'seconds': sent['ms'] / 1000, 'idle': idle, 'peak': sampler.peak,
                           'samples': sampler.samples, 'cpu': cpu,
                           'growth': {name: sampler.at_peak[name] - idle_by_process.get(name, 0.0)
                                      for name in sampler.at_peak}})

        print('transfer_e2e: %d MiB file, %d messages of 43692 characters, %d rounds'
              % (args.mib, args.messages, args.rounds))
        print('  load: %s; %d CPUs' % ('%d busy Python loops (nice 0) through the run' % args.load if args.load
                                       else 'none added', len(os.sched_getaffinity(0))))
        print('  send limit          %s MB/s; growth %s MiB'
              % (', '.join('%.1f' % r for r in limit_rates), ', '.join('%.1f' % l['growth'] for l in limits)))
        for l in limits:
            print('    CPU per piece: main thread %.0f us; all %.0f us (%s); growth %s'
                  % (l['main'], l['cpu'], l['by_process'], l['growth_by_process']))
        print('  plain WebKit handler %s MB/s; all its processes %s us CPU per message'
              % (', '.join('%.1f' % r for r in bare_rates), ', '.join('%.0f' % c for c in bare_cpu)))
        print('  app message path    %s MB/s (one message per reply)' % ', '.join('%.1f' % r for r in raw_rates))
        for number, r in enumerate(rounds, 1):
            print('  round %d: file %.1f MB/s (%.1f s), ratio %.2f to the send limit, %.2f to the plain handler; '
                  'main thread per piece %.1f us CPU, %.2f minor faults, %.2f wake-ups'
                  % (number, r['file'], r['seconds'], r['ratio'], r['plain_ratio'], r['main'], r['faults'],
                     r['waits']))
            print('    resident %.1f MiB at rest, %.1f MiB at the peak (%d samples), growth %.1f MiB'
                  % (r['idle'], r['peak'], r['samples'], r['peak'] - r['idle']))
            print('    CPU per piece: %s; all %.0f us'
                  % (', '.join('%s %.0f us' % item for item in sorted(r['cpu'].items())), sum(r['cpu'].values())))
            print('    growth at the peak: %s' % ', '.join('%s %.1f MiB' % item for item in sorted(r['growth'].items())))
        print('  message path CPU per message: %s' % ', '.join(
            '%s %.0f us' % (name, statistics.mean(p.get(name, 0.0) for p in path_cpu))
            for name in sorted(path_cpu[0]) if path_cpu[0][name] > 0))
        # With every process's CPU per piece known, the rate that the cores
        # could give at most, were they never idle, against the baselines'.
        cores = len(os.sched_getaffinity(0))
        bound = mb_per_s(PIECE * cores, statistics.mean(sum(r['cpu'].values()) for r in rounds) / 1000)
        limit_bound = mb_per_s(PIECE * cores, statistics.mean(l['cpu'] for l in limits) / 1000)
        bare_bound = mb_per_s(PIECE * cores, statistics.mean(bare_cpu) / 1000)
        print('  CPU bound on %d cores: file %.1f MB/s, send limit %.1f MB/s, plain handler %.1f MB/s'
              % (cores, bound, limit_bound, bare_bound))
        ratio = statistics.median(r['ratio'] for r in rounds)
        print('  ratio file / send limit %.2f median (goal >= %.2f: %s; 1.0 at best)'
              % (ratio, SPEED_GOAL, 'met' if ratio >= SPEED_GOAL else 'NOT met'))
        print('  ratio file / plain      %.2f median (reported only)'
              % statistics.median(r['plain_ratio'] for r in rounds))
        main = statistics.median(r['main'] for r in rounds)
        print('  main thread             %.1f us CPU per piece median (goal <= %d: %s)'
              % (main, MAIN_THREAD_GOAL_US, 'met' if main <= MAIN_THREAD_GOAL_US else 'NOT met'))
        growth = max(r['peak'] - r['idle'] for r in rounds)
        allowed = max(l['growth'] for l in limits) + MEMORY_MARGIN_MIB
        print('  memory growth           %.1f MiB most (goal <= the send limit\'s %.1f + %d = %.1f: %s); '
              '%.1f MiB at rest before any file was built'
              % (growth, allowed - MEMORY_MARGIN_MIB, MEMORY_MARGIN_MIB, allowed,
                 'met' if growth <= allowed else 'NOT met', before_build))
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
        run_sealed(args)
    else:
        workdir = tempfile.mkdtemp(prefix='talvo-bench-')
        try:
            os.environ.update({'TALVO_E2E_BUILD': args.build,
                               'TALVO_E2E_CERT_DIR': e2e_run.certificate_dir(args.build),
                               'TALVO_E2E_ARTIFACTS': workdir})
            bench(args)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == '__main__':
    main()
