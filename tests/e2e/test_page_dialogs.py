"""A page's own dialogs show nothing and hold nothing, in the main view and in
the lab view: alert returns at once, confirm answers false, prompt answers
null, and a leave prompt lets the reload go ahead."""

import os

import harness
from test_lab_commands import LabPageHookCase

YELLOW = (255, 255, 0)
RED = (255, 0, 0)
SQUARE_PIXELS = 150 * 150  # of the script's 160 x 160 square

# Dropped into the lab page's folder as its first command file: asks each
# dialog once and shows a square, yellow when the answers are the ones
# expected, red otherwise. The hook loads the file again and again; the
# square's id keeps the dialogs to the first time.
LAB_DIALOGS = r"""
(function () {
  'use strict';
  if (document.getElementById('e2e-dialogs')) return;
  const square = document.createElement('div');
  square.id = 'e2e-dialogs';
  document.documentElement.appendChild(square);
  const answers = [typeof window.alert('Aviso de prueba'), window.confirm('¿Continuar?'),
    window.prompt('Nombre', 'propuesto')];
  const expected = JSON.stringify(answers) === JSON.stringify(['undefined', false, null]);
  square.style.cssText = 'position:fixed;right:0;bottom:0;width:160px;height:160px;z-index:2147483647;' +
    'background:' + (expected ? '#ffff00' : '#ff0000');
})();
"""


def click_middle(window, view, name):
    rect = view[name]
    harness.click(*harness.viewport_point(window, view['viewport'], rect['x'] + rect['width'] / 2,
                                          rect['y'] + rect['height'] / 2))


class PageDialogsTest(harness.ServiceTestCase):

    def test_alert_confirm_and_prompt_answer_at_once(self):
        app, window = self.launch_home()
        done = self.service.run('dialogs')
        self.assertEqual({key: done.get(key) for key in ('alert', 'confirm', 'prompt')},
                         {'alert': 'undefined', 'confirm': False, 'prompt': None})

    def test_a_leave_prompt_does_not_hold_volver_a_conectar(self):
        app, window = self.launch_home()
        first = self.service.wait_report('loaded', frame='main')['page']
        view = self.service.run('view', name='leave-prompt')
        # WebKit asks a page about leaving only once the user has acted in it.
        click_middle(window, view, 'cover')
        harness.press(window, 'ctrl+r')
        self.service.wait_report('leave-prompt')
        harness.wait_until(lambda: [r for r in self.service.reports('loaded', frame='main') if r['page'] != first],
                           harness.PAGE_TIMEOUT, 'the home page loaded again')


class LabPageDialogsTest(LabPageHookCase):

    def test_the_lab_pages_dialogs_answer_at_once(self):
        app, lab = self.switch_on()
        path = os.path.join(self.lab_folder, 'e2e-command-0.js')
        with open(path + '.tmp', 'w') as out:
            out.write(LAB_DIALOGS)
        os.replace(path + '.tmp', path)

        def square():
            image = harness.Image.grab(harness.frame(lab))
            return [name for name, colour in (('yellow', YELLOW), ('red', RED))
                    if image.count_near(colour) >= SQUARE_PIXELS]
        self.assertEqual(harness.wait_until(square, harness.EFFECT_TIMEOUT, 'the lab page\'s square'), ['yellow'],
                         'the dialogs answered otherwise')
