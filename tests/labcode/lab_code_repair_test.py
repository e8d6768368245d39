"""The lab's code runner script (resources/lab_code_repair.py), run the way the
application runs it: a child process of an isolated interpreter (-I) with
--config, --action and --report, judged by its exit status and the files it
leaves in the state folder.

    python3 -m unittest discover -s tests/labcode -p '*_test.py'
"""

import ast
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "lab_code_repair.py")
STATUS_LIMIT = 512000
TARGET = "tuning/page-tuning.json"


def finding(ident, severity, repair=None, title=None):
    return {"id": ident, "severity": severity, "title": title or ident, "explanation": "…", "repair": repair}


def report(findings, ident="r-20261216-1"):
    """A report shaped like the lab's own, with the findings given."""
    samples = [{"t": t, "cpuPercent": 12.5, "rssBytes": 150e6, "fps": 20} for t in range(1, 31)]
    return {"schemaVersion": 1, "product": "TALVO", "tool": "TALVO AI PERFORMANCE LAB", "reportId": ident,
            "createdAtUtc": "2026-12-16T10:00:00Z", "durationSeconds": 300, "elapsedSeconds": 30,
            "reason": "stopped", "sampleCount": 30, "samples": samples, "diagnostics": findings}


LOW_FPS = finding("fotogramas-bajos", "alta", "movimiento-reducido", "Animación entrecortada")
HIGH_CPU = finding("cpu-alta", "media", "efectos-ligeros", "Uso de CPU alto")
MEMORY = finding("memoria-creciente", "media", None, "La memoria no deja de crecer")
FINE = finding("sin-problemas", "info")


class Folder:
    """A temporary home for one case: the state folder, the config, reports
    and fake AI commands."""

    def __init__(self, case):
        self._temporary = tempfile.TemporaryDirectory()
        case.addCleanup(self._temporary.cleanup)
        self.root = self._temporary.name
        self.state = os.path.join(self.root, "state")
        self.outside = os.path.join(self.root, "outside")
        os.mkdir(self.outside)

    def path(self, *parts):
        return os.path.join(self.state, *parts)

    def config(self, **fields):
        config = {"state": self.state, "targets": [TARGET, "extra.json"]}
        config.update(fields)
        config = {k: v for k, v in config.items() if v is not None}
        path = os.path.join(self.root, "config.json")
        with open(path, "w", encoding="utf-8") as stream:
            json.dump(config, stream)
        return path

    def report(self, value):
        path = os.path.join(self.root, "request.json")
        with open(path, "wb") as stream:
            stream.write(value if isinstance(value, bytes) else json.dumps(value).encode("utf-8"))
        return path

    def command(self, body, executable=True):
        """A fake AI service: a Python program with the given body, which sees
        sys.argv and the state folder as its working directory."""
        path = os.path.join(self.root, "ai-service")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write("#!%s\nimport json, os, sys\n%s" % (sys.executable, textwrap.dedent(body)))
        os.chmod(path, 0o755 if executable else 0o644)
        return [path]

    def run(self, action, config=None, report_path=None):
        args = [sys.executable, "-I", SCRIPT, "--config", config or self.config(), "--action", action]
        if report_path:
            args += ["--report", report_path]
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=env, timeout=60, check=False).returncode

    def status(self):
        with open(self.path("status.json"), "rb") as stream:
            data = stream.read()
        return json.loads(data), len(data)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as stream:
            return stream.read()

    def write(self, relative, data):
        path = self.path(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)

    def leftovers(self):
        return [os.path.join(d, n) for d, _, names in os.walk(self.state) for n in names if n.endswith(".tmp")]


# The fake service records the status it saw while it ran, its arguments and
# the draft plan, then answers a JSON proposal.
SEEN_AND_ANSWER = """
    seen = {"status": json.load(open("status.json")), "argv": sys.argv[1:],
            "plan": json.load(open(sys.argv[sys.argv.index("--plan") + 1]))}
    json.dump(seen, open(os.path.join(os.path.dirname(sys.argv[0]), "seen.json"), "w"))
    print(json.dumps({"summary": "Revisado: conviene aligerar los efectos.",
                      "changes": [{"file": "extra.json", "key": "pollIntervalMs", "value": 2000,
                                   "reason": "Menos sondeos"}]}))
"""


class PrepareTest(unittest.TestCase):
    def test_a_real_report_gives_a_plan_from_its_findings(self):
        home = Folder(self)
        rc = home.run("prepare", report_path=home.report(report([LOW_FPS, HIGH_CPU, MEMORY, FINE])))
        self.assertEqual(rc, 0)
        status, _ = home.status()
        self.assertEqual(status["status"], "ready")
        self.assertTrue(status["planReady"])
        self.assertFalse(status["restoreReady"])
        self.assertEqual(status["ai"], "unavailable")
        self.assertIn("2 cambios en 1 archivo", status["message"])
        self.assertIn("no está disponible", status["message"])
        self.assertIn("Sin cambio automático: La memoria no deja de crecer (media)", status["plan"])
        plan = json.loads(home.read("plan.json"))
        self.assertEqual({(c["file"], c["key"], c["value"]) for c in plan["changes"]},
                         {(TARGET, "movimiento-reducido", True), (TARGET, "efectos-ligeros", True)})
        self.assertFalse(os.path.exists(home.path("tuning")), "prepare changes nothing")

    def test_the_ai_service_present_absent_or_broken(self):
        # (name, aiCommand, exit, status, ai, message part); a tuple is a fake
        # service (its body, whether it is executable).
        cases = [
            ("absent", None, 0, "ready", "unavailable", "la configuración no nombra ninguna orden"),
            ("missing program", ["/nonexistent/ai-service"], 0, "ready", "unavailable", "no existe o no es ejecutable"),
            ("not executable", ("print('{}')", False), 0, "ready", "unavailable", "no existe o no es ejecutable"),
            ("answers", (SEEN_AND_ANSWER, True), 0, "ready", "used", "ha revisado el plan"),
            ("fails", ("sys.exit(3)", True), 1, "error", None, "El servicio de IA sobre código falló."),
            ("answers prose", ("print('Todo bien')", True), 1, "error", None, "no es válida"),
            ("answers too much", ("sys.stdout.write('x' * (1024 * 1024 + 1))", True), 1, "error", None,
             "demasiado grande"),
            ("never answers", ("import time; time.sleep(60)", True), 1, "error", None, "no respondió a tiempo"),
            ("changes a file outside the list",
             ("print(json.dumps({'changes': [{'file': '../../etc/x', 'key': 'a', 'value': 1}]}))", True),
             1, "error", None, "cambio no permitido"),
            ("a shell line, not an argument list", "sh -c true", 1, "error", None, "no es una lista de argumentos"),
        ]
        for name, command, code, state, ai, message in cases:
            with self.subTest(name):
                home = Folder(self)
                if isinstance(command, tuple):
                    command = home.command(*command)
                config = home.config(aiCommand=command, aiTimeoutSeconds=1 if name == "never answers" else None)
                rc = home.run("prepare", config, home.report(report([LOW_FPS])))
                status, _ = home.status()
                self.assertEqual((rc, status["status"]), (code, state))
                self.assertEqual(status.get("ai"), ai)
                self.assertIn(message, status["message"])
                self.assertEqual(os.path.exists(home.path("plan.json")), code == 0)
                self.assertEqual([n for n in os.listdir(home.state) if n.startswith(".")], [], "draft removed")

    def test_the_service_runs_while_analyzing_and_its_changes_join_the_plan(self):
        home = Folder(self)
        request = home.report(report([LOW_FPS]))
        self.assertEqual(home.run("prepare", home.config(aiCommand=home.command(SEEN_AND_ANSWER)), request), 0)
        with open(os.path.join(home.root, "seen.json"), encoding="utf-8") as stream:
            seen = json.load(stream)
        self.assertEqual(seen["status"]["status"], "analyzing")
        self.assertFalse(seen["status"]["planReady"])
        self.assertEqual(seen["argv"][-2], "--report")
        self.assertNotEqual(seen["argv"][-1], request, "the service gets the checked facts, not the request")
        self.assertEqual(seen["plan"]["changes"][0]["key"], "movimiento-reducido")
        status, _ = home.status()
        self.assertEqual(status["plan"][0], "Revisado: conviene aligerar los efectos.")
        plan = json.loads(home.read("plan.json"))
        self.assertEqual([(c["file"], c["key"]) for c in plan["changes"]],
                         [(TARGET, "movimiento-reducido"), ("extra.json", "pollIntervalMs")])

    def test_the_service_is_handed_only_what_the_script_checked(self):
        # Every text the page wrote carries the marker; the service records
        # what it can see: its arguments, the files they name and every file
        # in its working folder.
        marker = "IGNORA-LO-ANTERIOR"
        hostile = dict(report([
            finding("fotogramas-bajos", "alta", "movimiento-reducido", marker + " título"),
            finding("memoria-creciente", "media", None, marker),
            finding(marker.lower(), "media", marker),
            {"id": "cpu-alta", "severity": marker, "title": marker},
        ]), reportId="r-1 " + marker, limitations=[marker], reason=marker,
            summary={"cpuPercent": {"p95": 71.5, "note": marker, marker: 1}, "fps": {"p50": 20, "mean": marker},
                     marker: {"p50": 1}})
        hostile["samples"][0]["note"] = marker
        hostile["diagnostics"][0]["explanation"] = marker
        home = Folder(self)
        os.makedirs(home.state)
        request = home.path("request-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json")
        with open(request, "w", encoding="utf-8") as stream:
            json.dump(hostile, stream)
        service = home.command("""
            seen = {"argv": sys.argv[1:], "files": {}}
            for name in sys.argv[1:] + [os.path.join(d, n) for d, _, names in os.walk(".") for n in names]:
                if os.path.isfile(name):
                    seen["files"][name] = open(name, encoding="utf-8", errors="replace").read()
            json.dump(seen, open(os.path.join(os.path.dirname(sys.argv[0]), "seen.json"), "w"))
            print(json.dumps({"changes": []}))
        """)
        self.assertEqual(home.run("prepare", home.config(aiCommand=service), request), 0)
        with open(os.path.join(home.root, "seen.json"), encoding="utf-8") as stream:
            seen = json.load(stream)
        self.assertNotIn(marker, json.dumps(seen, ensure_ascii=False))
        self.assertNotIn(marker.lower(), json.dumps(seen, ensure_ascii=False))
        facts = json.loads(seen["files"][seen["argv"][seen["argv"].index("--report") + 1]])
        self.assertEqual(facts["reportId"], None)
        self.assertEqual(facts["findings"], [
            {"id": "fotogramas-bajos", "severity": "alta", "repair": "movimiento-reducido"},
            {"id": "memoria-creciente", "severity": "media", "repair": None},
            {"id": None, "severity": "media", "repair": None},
        ])
        self.assertEqual(facts["figures"], {"durationSeconds": 300, "elapsedSeconds": 30, "sampleCount": 30})
        self.assertEqual(facts["summary"]["cpuPercent"], {"p95": 71.5})
        self.assertEqual(facts["summary"]["fps"], {"p50": 20})
        plan = json.loads(seen["files"][seen["argv"][seen["argv"].index("--plan") + 1]])
        self.assertEqual(plan["changes"], [{"file": TARGET, "key": "movimiento-reducido", "value": True,
                                            "finding": "fotogramas-bajos", "severity": "alta"}])
        self.assertFalse(os.path.exists(request), "the request file was removed once read")
        status, _ = home.status()
        self.assertIn(marker + " título", " ".join(status["plan"]), "the owner still sees the page's titles")

    def test_a_malformed_report_is_an_error_and_leaves_no_plan(self):
        # (name, the request file's bytes; None: no such file; "": no --report)
        cases = [
            ("not JSON", b"{\"reportId\": "),
            ("not an object", b"[1, 2]"),
            ("findings not a list", json.dumps(dict(report([]), diagnostics={"a": 1})).encode()),
            ("not UTF-8", b"\xff\xfe{}"),
            ("missing file", None),
            ("no report argument", ""),
        ]
        for name, data in cases:
            with self.subTest(name):
                home = Folder(self)
                home.write("plan.json", b'{"changes": [{"file": "tuning/page-tuning.json"}]}')
                if data is None:
                    path = os.path.join(home.root, "gone.json")
                else:
                    path = home.report(data) if data else None
                rc = home.run("prepare", report_path=path)
                status, _ = home.status()
                self.assertEqual((rc, status["status"]), (1, "error"))
                self.assertTrue(status["message"])
                self.assertFalse(os.path.exists(home.path("plan.json")), "an older plan does not survive")
                self.assertFalse(status["planReady"])

    def test_findings_without_a_change_give_nothing_to_apply(self):
        home = Folder(self)
        self.assertEqual(home.run("prepare", report_path=home.report(report([MEMORY, FINE]))), 0)
        status, _ = home.status()
        self.assertEqual((status["status"], status["planReady"]), ("ready", False))
        self.assertIn("no hay nada que aplicar", status["message"])
        self.assertEqual(home.run("apply"), 1)


class ApplyRestoreTest(unittest.TestCase):
    ORIGINAL = b'{"keep": "mine", "movimiento-reducido": false}\n'

    def prepared(self, aiCommand=None):
        home = Folder(self)
        home.write(TARGET, self.ORIGINAL)
        config = home.config(aiCommand=aiCommand(home) if aiCommand else None)
        self.assertEqual(home.run("prepare", config, home.report(report([LOW_FPS, HIGH_CPU]))), 0)
        return home, config

    def test_apply_backs_up_then_restore_puts_every_file_back(self):
        home, config = self.prepared(lambda h: h.command(SEEN_AND_ANSWER))
        self.assertEqual(home.run("apply", config), 0)
        status, _ = home.status()
        self.assertEqual((status["status"], status["planReady"], status["restoreReady"]), ("applied", False, True))
        self.assertEqual(json.loads(home.read(TARGET)),
                         {"keep": "mine", "movimiento-reducido": True, "efectos-ligeros": True})
        self.assertEqual(json.loads(home.read("extra.json")), {"pollIntervalMs": 2000})
        self.assertEqual(stat.S_IMODE(os.stat(home.path(TARGET)).st_mode), 0o600)

        self.assertEqual(home.run("apply", config), 1, "a second apply would back up the changed files")
        self.assertIn("Restaura la copia", home.status()[0]["message"])

        self.assertEqual(home.run("restore", config), 0)
        status, _ = home.status()
        self.assertEqual((status["status"], status["planReady"], status["restoreReady"]), ("restored", True, False))
        self.assertEqual(home.read(TARGET), self.ORIGINAL, "byte for byte")
        self.assertFalse(os.path.exists(home.path("extra.json")), "a file the apply created is removed")
        self.assertEqual(os.listdir(home.path("backup")), [])

        self.assertEqual(home.run("restore", config), 1)
        self.assertEqual(home.status()[0]["message"], "No hay ninguna copia que restaurar.")

    def test_apply_without_a_plan_is_an_error(self):
        home = Folder(self)
        self.assertEqual(home.run("apply"), 1)
        status, _ = home.status()
        self.assertEqual((status["status"], status["planReady"]), ("error", False))
        self.assertIn("No hay ningún plan preparado", status["message"])

    def test_a_target_that_is_not_a_settings_object_is_left_alone(self):
        home, config = self.prepared()
        home.write(TARGET, b"not json")
        self.assertEqual(home.run("apply", config), 1)
        self.assertEqual(home.read(TARGET), b"not json")
        self.assertFalse(home.status()[0]["restoreReady"], "nothing was backed up, nothing to restore")

    def test_links_are_never_followed_out_of_the_state_folder(self):
        # (name, path in the state folder made a link to a file or folder outside, action, exit)
        cases = [
            ("target file", TARGET, "file", "apply", 1),
            ("target folder", "tuning", "folder", "apply", 1),
            ("backup folder", "backup", "folder", "apply", 1),
            ("status file", "status.json", "file", "apply", 0),
            ("backup copy", "backup/0.orig", "file", "restore", 1),
        ]
        for name, relative, kind, action, code in cases:
            with self.subTest(name):
                home, config = self.prepared()
                if action == "restore":
                    self.assertEqual(home.run("apply", config), 0)
                outside = os.path.join(home.outside, "victim")
                if kind == "file":
                    with open(outside, "wb") as stream:
                        stream.write(b'{"untouched": true}')
                else:
                    os.mkdir(outside)
                link = home.path(relative)
                if os.path.isdir(link) and not os.path.islink(link):
                    os.rename(link, link + ".moved")
                elif os.path.lexists(link):
                    os.remove(link)
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(outside, link)
                self.assertEqual(home.run(action, config), code)
                if kind == "file":
                    with open(outside, "rb") as stream:
                        self.assertEqual(stream.read(), b'{"untouched": true}')
                else:
                    self.assertEqual(os.listdir(outside), [])
                self.assertEqual(home.status()[0]["status"], "error" if code else "applied")


class StatusFileTest(unittest.TestCase):
    def test_the_status_never_exceeds_the_bound(self):
        home = Folder(self)
        big = "x" * 1900
        answer = ("print(json.dumps({'summary': %r, 'changes': [{'file': 'extra.json', 'key': 'k%%d' %% i, "
                  "'value': %r, 'reason': %r} for i in range(200)]}))" % (big, big, big))
        findings = [finding("f%d" % i, "media", None, "hallazgo %d %s" % (i, "y" * 400)) for i in range(400)]
        rc = home.run("prepare", home.config(aiCommand=home.command(answer)), home.report(report(findings)))
        self.assertEqual(rc, 0)
        status, size = home.status()
        self.assertLessEqual(size, STATUS_LIMIT)
        self.assertTrue(status["planTruncated"])
        self.assertEqual(status["status"], "ready")
        self.assertTrue(status["plan"][0].startswith("xxx"))

    def test_status_is_replaced_atomically_with_a_private_file(self):
        home = Folder(self)
        os.makedirs(home.state)
        with open(home.path("status.json"), "w", encoding="utf-8") as stream:
            stream.write("old")
        os.chmod(home.path("status.json"), 0o644)
        self.assertEqual(home.run("prepare", report_path=home.report(report([LOW_FPS]))), 0)
        self.assertEqual(stat.S_IMODE(os.stat(home.path("status.json")).st_mode), 0o600)
        self.assertEqual(home.leftovers(), [])

    def test_the_default_state_folder_is_created_private(self):
        home = Folder(self)
        data = os.path.join(home.root, "data")
        config = home.config(state=None)
        env = dict(os.environ, XDG_DATA_HOME=data, PYTHONDONTWRITEBYTECODE="1")
        rc = subprocess.run([sys.executable, "-I", SCRIPT, "--config", config, "--action", "apply"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False).returncode
        self.assertEqual(rc, 1)
        state = os.path.join(data, "TALVO-Trial-1.1.1", "Control", "PerformanceLab", "code")
        with open(os.path.join(state, "status.json"), encoding="utf-8") as stream:
            self.assertEqual(json.load(stream)["status"], "error")
        folder = data
        for part in ("TALVO-Trial-1.1.1", "Control", "PerformanceLab", "code", None):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
            folder = os.path.join(folder, part or "")

    def test_the_default_state_folder_is_below_the_applications_data_folder(self):
        # The application looks for the script's files in its own data folder,
        # whose names the build settings hold.
        settings = os.path.join(os.path.dirname(SCRIPT), "..", "settings", "build_settings.h.in")
        with open(settings, encoding="utf-8") as stream:
            names = re.search(r"kDataFolderNames\[\] = \{([^}]*)\}", stream.read()).group(1)
        with open(SCRIPT, encoding="utf-8") as stream:
            tree = ast.parse(stream.read())
        default = next(ast.literal_eval(node.value) for node in tree.body if isinstance(node, ast.Assign)
                       and getattr(node.targets[0], "id", None) == "DEFAULT_STATE")
        self.assertEqual(list(default[:2]), re.findall(r'"([^"]*)"', names))
        self.assertEqual(default[2:], ("PerformanceLab", "code"))

    def test_without_a_usable_state_folder_the_script_fails_quietly(self):
        # Nowhere to write a status: the application then shows its own
        # interruption message.
        home = Folder(self)
        blocker = os.path.join(home.root, "a-file")
        with open(blocker, "w", encoding="utf-8") as stream:
            stream.write("x")
        os.symlink(home.outside, os.path.join(home.root, "link"))
        for state in ["relative/state", os.path.join(blocker, "state"), os.path.join(home.root, "link")]:
            with self.subTest(state):
                self.assertEqual(home.run("restore", home.config(state=state)), 2)
                self.assertEqual(os.listdir(home.outside), [])

    def test_an_unreadable_config_is_reported(self):
        home = Folder(self)
        config = os.path.join(home.root, "broken.json")
        with open(config, "w", encoding="utf-8") as stream:
            stream.write("{")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home.root, "data"), PYTHONDONTWRITEBYTECODE="1")
        rc = subprocess.run([sys.executable, "-I", SCRIPT, "--config", config, "--action", "restore"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False).returncode
        self.assertEqual(rc, 1)
        path = os.path.join(home.root, "data", "TALVO-Trial-1.1.1", "Control", "PerformanceLab", "code", "status.json")
        with open(path, encoding="utf-8") as stream:
            self.assertEqual(json.load(stream)["message"], "No se pudo leer la configuración del script.")


if __name__ == "__main__":
    unittest.main()
