"""Faults made inside the running application: strace attached to the one
thread that does the file work (a serial queue's worker, found by its name)
makes chosen system calls fail or wait there, and only there, while the rest
of the application runs untraced."""

import os
import shutil
import subprocess
import time
import unittest

import harness

# System call numbers on x86-64, as /proc/TID/syscall shows them.
SYSCALL_NUMBERS = {'write': 1, 'fsync': 74, 'openat': 257, 'renameat2': 316}

FILE_QUEUE = 'com.talvo.file-transfer'
LAB_QUEUE = 'com.talvo.performance-reports'


def queue_thread(pid, label):
    """The id of the thread of pid that serves the serial queue label (its
    name is the label's last 15 bytes, the kernel's limit)."""
    name = label[-15:]
    for task in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/comm' % (pid, task)) as comm:
                if comm.read().strip() == name:
                    return int(task)
        except FileNotFoundError:  # ended while being listed
            continue
    raise AssertionError('no thread named %r in process %d' % (name, pid))


def descriptor_targets(pid):
    """What each open descriptor of pid refers to, sorted."""
    targets = []
    for fd in os.listdir('/proc/%d/fd' % pid):
        try:
            targets.append(os.readlink('/proc/%d/fd/%s' % (pid, fd)))
        except OSError:
            pass
    return sorted(targets)


# What WebKit's memory pressure monitor reads; it opens them when it first
# polls, which may come after any given fault.
MEMORY_MONITOR_FILES = ('/proc/', '/sys/fs/cgroup/')


def lasting_descriptors(pid):
    """descriptor_targets without the memory monitor's files."""
    return [t for t in descriptor_targets(pid) if not t.startswith(MEMORY_MONITOR_FILES)]


def thread_state(pid, tid):
    """(state letter, current system call number or None) of a thread."""
    with open('/proc/%d/task/%d/stat' % (pid, tid)) as source:
        state = source.read().rsplit(')', 1)[1].split()[0]
    try:
        with open('/proc/%d/task/%d/syscall' % (pid, tid)) as source:
            first = source.read().split()[0]
        number = int(first) if first.lstrip('-').isdigit() else None
    except OSError:
        number = None
    return state, number


class Injection:
    """strace on one thread: `calls` are traced, `rule` is strace's inject
    rule (e.g. "write:error=EIO:when=1", "fsync:delay_exit=3s"), and paths,
    when given, limit it to calls on those paths or on descriptors open on
    them. Every traced call goes to log with the paths of its descriptors."""

    def __init__(self, pid, tid, calls, rule, log, paths=()):
        if shutil.which('strace') is None:
            raise unittest.SkipTest('strace is not installed')
        self.pid, self.tid, self.log = pid, tid, log
        command = ['strace', '-qq', '-y', '-o', log, '-p', str(tid), '-e', 'trace=' + ','.join(calls),
                   '-e', 'inject=' + rule]
        for path in paths:
            command += ['-P', path]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        def attached():
            if self.process.poll() is not None:
                raise unittest.SkipTest('strace cannot attach here: ' + self.process.stderr.read().strip())
            with open('/proc/%d/task/%d/status' % (pid, tid)) as status:
                return any(line.split()[1] != '0' for line in status if line.startswith('TracerPid:'))
        harness.wait_until(attached, harness.EFFECT_TIMEOUT, 'strace to attach to thread %d' % tid, interval=0.05)

    def injected(self):
        """The logged calls that strace made fail or wait."""
        try:
            with open(self.log) as source:
                return [line.strip() for line in source if '(INJECTED)' in line or '(DELAYED)' in line]
        except FileNotFoundError:
            return []

    def wait_held_in(self, call, timeout=harness.EFFECT_TIMEOUT):
        """Waits until the thread stays stopped in call (a delay rule holds
        it there): two looks 300 ms apart see it traced and in that call."""
        number = SYSCALL_NUMBERS[call]

        def held():
            first = thread_state(self.pid, self.tid)
            time.sleep(0.3)
            return first == thread_state(self.pid, self.tid) == ('t', number)
        harness.wait_until(held, timeout, 'thread %d held in %s' % (self.tid, call), interval=0.05)

    def stop(self):
        """Detaches (strace lets the thread go on when it ends)."""
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(30)
        self.process.stderr.close()
