"""The web content runs in WebKit's sandbox: every web process of the
application, the hosted page's and the lab page's, has mount and PID
namespaces of its own and cannot see the user's home folder."""

import os

import harness
from test_lab_faults import web_processes
from test_lab import lab_windows


def namespace(pid, kind):
    return os.readlink('/proc/%d/ns/%s' % (pid, kind))


class WebSandboxTest(harness.ServiceTestCase):

    def test_every_web_process_has_its_own_namespaces_and_cannot_see_the_home_folder(self):
        planted = [os.path.join(self.home.root, 'plantado.txt'), os.path.join(self.home.desktop, 'plantado.txt')]
        for path in planted:
            with open(path, 'w') as out:
                out.write('lo que el contenido web no debe leer\n')
        app, window = self.launch_home()
        pid = app.process.pid
        done = self.service.run('request', type='performanceLabAccount', fields={'token': 'e2e-owner'})
        self.assertIs(done['reply']['allowed'], True, done['reply'])
        self.service.run('post', body={'type': 'performanceLabToggle', 'enabled': True})
        harness.wait_until(lambda: lab_windows()[:1], harness.WINDOW_TIMEOUT, 'the lab window')
        # The lab page has loaded from its folder inside the sandbox.
        self.service.wait_report('lab-enable', enabled=True)

        web = harness.wait_until(lambda: web_processes(pid) if len(web_processes(pid)) == 2 else None,
                                 harness.EFFECT_TIMEOUT, 'the hosted page\'s and the lab page\'s web processes')
        for member in web:
            for kind in ('mnt', 'pid', 'net'):
                self.assertNotEqual(namespace(member, kind), namespace(pid, kind),
                                    'web process %d shares the application\'s %s namespace' % (member, kind))
            root = '/proc/%d/root' % member
            self.assertTrue(os.path.isdir(root + '/usr/lib'), 'the system libraries are there')
            for path in planted:
                self.assertFalse(os.path.exists(root + path), '%s is visible from web process %d' % (path, member))
            # WebKit binds a few folders below the home's cache and data folders;
            # the receiving folder's parent, the desktop, is not among them.
            self.assertFalse(os.path.exists(root + self.home.desktop), 'the desktop folder is visible')
        # The lab page comes from its folder, which the lab view's sandbox
        # holds read-only: it draws its charts and texts.
        x, y, width, height = harness.frame(lab_windows()[0])
        content = (x, y + 60, width, height - 60)
        harness.wait_until(lambda: len(harness.Image.grab(content).colours()) > 100, harness.EFFECT_TIMEOUT,
                           'the lab page to draw itself')
        self.screenshot('lab', content)
