#!/usr/bin/env python3
"""Checks that every include of the project's own headers points down the
layers: each folder may include only the folders its allow-list names. The
core's folders may include, of the system's headers, only those that every
desktop target has (SYSTEM_ALLOWED).

    tests/layering.py [REPOSITORY]

Prints each wrong include and exits 1 when there is one. Unit tests beside a
module (<module>/tests/) may also include the fake backend, the test support
helpers and GoogleTest.
"""

import os
import re
import sys

CORE = ['base', 'platform']
# settings/ is the generated build settings header (build_settings.h): the
# service host, the lab owner and the application id, compiled in.
FEATURE = CORE + ['settings', 'bridge']
# The folders each folder may include, besides itself.
ALLOWED = {
    'settings': [],
    'base': ['settings'],
    'platform': ['base'],
    'bridge': CORE,
    'files': FEATURE,
    'login': FEATURE,
    'sizing': FEATURE,
    'labaccess': FEATURE,
    'lab': FEATURE,
    'app': FEATURE + ['files', 'login', 'sizing', 'labaccess', 'lab'],
    'platform/fake': CORE,
    'platform/linux': CORE,
    'platform/webkit': CORE,
    'platform/gtk': CORE + ['settings', 'platform/linux', 'platform/webkit'],
    'entry': CORE + ['settings', 'app', 'platform/gtk', 'platform/linux'],
    'devservice': [],
    'testsupport': [],
}
# The generated headers and the folder each one counts as.
GENERATED = {'build_settings.h': 'settings'}

# The platform-neutral core, which sees the system only through these headers.
CORE_FOLDERS = ['base', 'bridge', 'files', 'login', 'sizing', 'labaccess', 'lab', 'app']
# The C++ standard library.
CXX_STANDARD = set("""
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
    climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution expected
    filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream
    istream iterator latch limits list locale map memory memory_resource mutex new numbers numeric optional
    ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
    sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
    type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
    """.split())
# POSIX (which takes in the C library's headers), and flock's sys/file.h,
# which every Unix desktop has though POSIX does not name it.
POSIX = set("""
    aio.h arpa/inet.h assert.h complex.h cpio.h ctype.h dirent.h dlfcn.h errno.h fcntl.h fenv.h float.h
    fmtmsg.h fnmatch.h ftw.h glob.h grp.h iconv.h inttypes.h iso646.h langinfo.h libgen.h limits.h locale.h
    math.h monetary.h mqueue.h ndbm.h net/if.h netdb.h netinet/in.h netinet/tcp.h nl_types.h poll.h
    pthread.h pwd.h regex.h sched.h search.h semaphore.h setjmp.h signal.h spawn.h stdarg.h stdbool.h
    stddef.h stdint.h stdio.h stdlib.h string.h strings.h sys/ipc.h sys/mman.h sys/msg.h sys/resource.h
    sys/select.h sys/sem.h sys/shm.h sys/socket.h sys/stat.h sys/statvfs.h sys/time.h sys/times.h
    sys/types.h sys/uio.h sys/un.h sys/utsname.h sys/wait.h syslog.h tar.h termios.h tgmath.h time.h
    ulimit.h unistd.h utime.h utmpx.h wchar.h wctype.h wordexp.h
    sys/file.h
    """.split())
# The libraries the core links: simdjson, nlohmann/json, OpenSSL, libuuid;
# and the compiler's own SIMD intrinsics.
LIBRARIES = {'simdjson.h', 'uuid/uuid.h', 'immintrin.h', 'arm_neon.h'}
LIBRARY_FOLDERS = ('nlohmann/', 'openssl/')
# What the core's unit tests may include besides: GoogleTest, and GLib as the
# reference that the hand-written text rules are compared with.
TEST_LIBRARY_FOLDERS = ('gtest/', 'gmock/')
TEST_REFERENCES = {'glib.h'}
SYSTEM_ALLOWED = CXX_STANDARD | POSIX | LIBRARIES

# The full JSON value type: for source files only, so that the headers that
# name the type (through base/json.h, a declaration) stay cheap to include.
# The development service, a program of its own, is left out.
FULL_JSON = {'<nlohmann/json.hpp>', 'base/json_value.h'}
FULL_JSON_HEADER = 'base/json_value.h'
FULL_JSON_IN_HEADERS = {'devservice'}

SOURCE = re.compile(r'\.(h|hpp|cpp|cc)$')
HEADER = re.compile(r'\.(h|hpp)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)


def module_of(path):
    """The allow-list entry a repository-relative path belongs to."""
    for name in sorted(ALLOWED, key=len, reverse=True):
        if path == name or path.startswith(name + '/'):
            return name
    return None


def folder_of_header(header):
    if header in GENERATED:
        return GENERATED[header]
    for name in sorted(ALLOWED, key=len, reverse=True):
        if header.startswith(name + '/'):
            return name
    return None


def test_extra(name):
    """What a module's own tests may include besides: the fake backend, and
    for a backend the features it serves, to wire them to the real thing."""
    if name.startswith('platform/') and name != 'platform/fake':
        return ['platform/fake', 'testsupport', 'bridge', 'files', 'lab', 'login', 'sizing']
    return ['platform/fake', 'testsupport']


def system_header_allowed(header, is_test):
    """Whether a core file may include the system header <header>."""
    if header in SYSTEM_ALLOWED or header.startswith(LIBRARY_FOLDERS):
        return True
    return is_test and (header.startswith(TEST_LIBRARY_FOLDERS) or header in TEST_REFERENCES)


def check(repo):
    wrong = []
    for name in ALLOWED:
        top = os.path.join(repo, name)
        for folder, dirs, files in os.walk(top):
            rel_folder = os.path.relpath(folder, repo)
            if module_of(rel_folder) != name:
                dirs[:] = []
                continue
            is_test = '/tests' in '/' + rel_folder[len(name):] + '/'
            for file in files:
                if not SOURCE.search(file):
                    continue
                path = os.path.join(rel_folder, file)
                with open(os.path.join(repo, path), encoding='utf-8') as source:
                    text = source.read()
                    if (HEADER.search(file) and not is_test and path != FULL_JSON_HEADER
                            and name not in FULL_JSON_IN_HEADERS):
                        includes = ['<%s>' % h for h in SYSTEM_INCLUDE.findall(text)] + INCLUDE.findall(text)
                        wrong += [(path, header) for header in includes if header in FULL_JSON]
                    if name in CORE_FOLDERS:
                        for header in SYSTEM_INCLUDE.findall(text):
                            if not system_header_allowed(header, is_test):
                                wrong.append((path, '<%s>' % header))
                    for header in INCLUDE.findall(text):
                        target = folder_of_header(header)
                        if target is None or target == name:
                            continue
                        if target in ALLOWED[name] or (is_test and target in test_extra(name)):
                            continue
                        wrong.append((path, header))
    return wrong


# Planted files: (path, its includes, the includes the check must find wrong).
PLANTED = [
    ('base/a.h', ['"base/b.h"', '<string>', '<nlohmann/json_fwd.hpp>'], []),
    ('bridge/c.cpp', ['"base/a.h"', '<unistd.h>', '<sys/stat.h>', '<simdjson.h>'], []),
    ('sizing/d.cpp', ['"app/e.h"', '"login/f.h"'], ['"app/e.h"', '"login/f.h"']),
    ('platform/g.h', ['"build_settings.h"'], ['"build_settings.h"']),
    ('login/h.cpp', ['"build_settings.h"', '<openssl/evp.h>', '<uuid/uuid.h>'], []),
    ('app/i.cpp', ['<glib.h>', '<cstdint>'], ['<glib.h>']),
    ('lab/j.cpp', ['<gtk/gtk.h>', '<glib/gstdio.h>'], ['<gtk/gtk.h>', '<glib/gstdio.h>']),
    ('files/k.cpp', ['<linux/fs.h>', '<sys/syscall.h>', '<fcntl.h>'], ['<linux/fs.h>', '<sys/syscall.h>']),
    ('labaccess/l.h', ['<webkit2/webkit2.h>', '<libsecret/secret.h>'], ['<webkit2/webkit2.h>', '<libsecret/secret.h>']),
    ('base/m.cpp', ['<gio/gio.h>', '<gtest/gtest.h>'], ['<gio/gio.h>', '<gtest/gtest.h>']),
    ('base/tests/n_test.cpp', ['<gtest/gtest.h>', '"platform/fake/o.h"'], []),
    ('bridge/tests/p_test.cpp', ['<glib.h>', '<gtk/gtk.h>'], ['<gtk/gtk.h>']),
    ('platform/linux/q.cpp', ['<glib.h>', '<linux/fs.h>'], []),
    ('platform/gtk/r.cpp', ['<gtk/gtk.h>', '"platform/webkit/s.h"', '"build_settings.h"'], []),
    ('platform/webkit/t.cpp', ['<nlohmann/json.hpp>', '"platform/gtk/u.h"'], ['"platform/gtk/u.h"']),
    ('platform/fake/v.cpp', ['"platform/webkit/s.h"'], ['"platform/webkit/s.h"']),
    ('bridge/w.h', ['"base/json.h"', '"base/json_value.h"'], ['"base/json_value.h"']),
    ('platform/gtk/x.h', ['<nlohmann/json.hpp>'], ['<nlohmann/json.hpp>']),
    ('lab/tests/y_fixture.h', ['"base/json_value.h"'], []),
    ('base/json_value.h', ['<nlohmann/json.hpp>'], []),
    ('lab/z.cpp', ['"base/json_value.h"', '<nlohmann/json.hpp>'], []),
    ('devservice/service.h', ['<nlohmann/json.hpp>'], []),
]


def self_test():
    """Planted wrong includes, of ours or of the system, must be found, and the
    right ones must not."""
    import tempfile
    with tempfile.TemporaryDirectory() as repo:
        expected = []
        for path, includes, wrong in PLANTED:
            os.makedirs(os.path.join(repo, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(repo, path), 'w') as out:
                out.write(''.join('#include %s\n' % include for include in includes))
            expected += [(path, header.strip('"')) for header in wrong]
        found = check(repo)
    ok = sorted(found) == sorted(expected)
    print('layering self-test: %s' % ('ok' if ok else 'found %s, expected %s' % (sorted(found), sorted(expected))))
    return 0 if ok else 1


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    wrong = check(repo)
    for path, header in wrong:
        shown = header if header.startswith('<') else '"%s"' % header
        print('%s includes %s, which its layer may not use' % (path, shown))
    print('layering: %d wrong include%s' % (len(wrong), '' if len(wrong) == 1 else 's'))
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
