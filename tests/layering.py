#!/usr/bin/env python3
"""Checks that every include of the project's own headers points down the
layers: each folder may include only the folders its allow-list names.

    tests/layering.py [REPOSITORY]

Prints each wrong include and exits 1 when there is one. Unit tests beside a
module (<module>/tests/) may also include the fake backend and the test
support helpers.
"""

import os
import re
import sys

CORE = ['base', 'platform']
# The folders each folder may include, besides itself.
ALLOWED = {
    'base': [],
    'platform': ['base'],
    'bridge': CORE,
    'files': CORE + ['bridge'],
    'login': CORE + ['bridge'],
    'sizing': CORE + ['bridge'],
    'labaccess': CORE + ['bridge'],
    'lab': CORE + ['bridge'],
    'app': CORE + ['bridge', 'files', 'login', 'sizing', 'labaccess', 'lab'],
    'platform/fake': CORE,
    'platform/linux': CORE,
    'platform/gtk': CORE + ['platform/linux'],
    'entry': CORE + ['app', 'platform/gtk', 'platform/linux'],
    'devservice': [],
    'testsupport': [],
}
# The generated build settings: for the modules that compile them in.
SETTINGS_USERS = {'app', 'login', 'labaccess', 'platform/gtk', 'platform/linux', 'entry'}
SOURCE = re.compile(r'\.(h|hpp|cpp|cc)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_of(path):
    """The allow-list entry a repository-relative path belongs to."""
    for name in sorted(ALLOWED, key=len, reverse=True):
        if path == name or path.startswith(name + '/'):
            return name
    return None


def folder_of_header(header):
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
                    for header in INCLUDE.findall(source.read()):
                        if header == 'build_settings.h':
                            if name not in SETTINGS_USERS:
                                wrong.append((path, header))
                            continue
                        target = folder_of_header(header)
                        if target is None or target == name:
                            continue
                        if target in ALLOWED[name] or (is_test and target in test_extra(name)):
                            continue
                        wrong.append((path, header))
    return wrong


def self_test():
    """A planted wrong include must be found, and a right one must not."""
    import tempfile
    with tempfile.TemporaryDirectory() as repo:
        for path, text in (('base/a.h', '#include "base/b.h"\n'), ('bridge/c.cpp', '#include "base/a.h"\n'),
                           ('sizing/d.cpp', '#include "app/e.h"\n#include "login/f.h"\n')):
            os.makedirs(os.path.join(repo, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(repo, path), 'w') as out:
                out.write(text)
        found = check(repo)
    expected = [('sizing/d.cpp', 'app/e.h'), ('sizing/d.cpp', 'login/f.h')]
    print('layering self-test: %s' % ('ok' if found == expected else 'found %s' % found))
    return 0 if found == expected else 1


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    wrong = check(repo)
    for path, header in wrong:
        print('%s includes "%s", which its layer may not use' % (path, header))
    print('layering: %d wrong include%s' % (len(wrong), '' if len(wrong) == 1 else 's'))
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
