#!/usr/bin/env python3
"""The lab's code runner script: turns a lab report into a plan of local
changes, applies the plan with a backup, and restores the backup.

    lab_code_repair.py --config CONFIG --action prepare|apply|restore [--report REPORT]

The application runs it once per request and reads only "status.json" in the
state folder: a JSON object of at most 512000 bytes with "status" and a
Spanish "message" ("analyzing" while the script works). Exit status 0 means
success; on failure the script writes an "error" status first.

CONFIG (JSON object):
  "state"            optional absolute folder for the script's files; default
                     $XDG_DATA_HOME (or ~/.local/share) +
                     /TALVO-Trial-1.1.1/Control/PerformanceLab/code
  "targets"          the files "apply" may change: paths relative to the state
                     folder, each holding a JSON object of settings. The local
                     rules write to the first one.
  "aiCommand"        optional argument list of the outside AI coding service,
                     run without a shell as
                     ARGS... --plan PLAN --report FACTS
                     with the state folder as working directory. It answers on
                     standard output with a JSON object {"summary": text,
                     "changes": [{"file", "key", "value", "reason"}]} whose
                     changes name only target files. Without it, the plan holds
                     the local rules' changes and the status says the service
                     is unavailable.
                     The report comes from the hosted page, so the command is
                     handed none of its text: FACTS holds only what this
                     script checked (the report id when it is one, each
                     finding's severity and its id and repair when they are
                     the lab's own, the run's and the summary's numbers), and
                     PLAN only the local changes with the finding and severity
                     behind each. A request file of
                     the application in the state folder is removed once read.
  "aiTimeoutSeconds" optional limit for that command, default 900.

State folder contents: status.json, plan.json (the prepared plan),
backup/manifest.json and backup/N.orig (what "apply" replaced), and the target
files. Every path below the state folder is opened without following
symbolic links, so nothing outside it is ever read or written through one.
"""

import argparse
import datetime
import errno
import json
import math
import os
import re
import secrets
import shutil
import stat
import subprocess
import sys
import tempfile

STATUS_LIMIT = 512000
REPORT_LIMIT = 4 * 1024 * 1024 + 1024
TARGET_LIMIT = 1024 * 1024
AI_OUTPUT_LIMIT = 1024 * 1024
MAX_CHANGES = 200
TEXT_LIMIT = 2000
STATUS_FILE = "status.json"
PLAN_FILE = "plan.json"
BACKUP_DIR = "backup"
MANIFEST = "manifest.json"
RESERVED = {STATUS_FILE, PLAN_FILE, BACKUP_DIR}
DEFAULT_STATE = ("TALVO-Trial-1.1.1", "Control", "PerformanceLab", "code")

# Page repairs that a finding can name, and what the plan sets for each in
# the first target file: the same switch the lab's own "Reparar" uses.
LOCAL_RULES = {
    "movimiento-reducido": "Reducir animaciones y transiciones de la página",
    "efectos-ligeros": "Quitar desenfoques, sombras y filtros de la página",
    "medios-ocultos-en-pausa": "Pausar vídeos y sonidos que no se ven",
}
SEVERITIES = ("alta", "media")
# The findings the lab page's diagnostics report with a severity of "alta" or
# "media" (performance_lab_web/diagnostics.js).
FINDINGS = ("cpu-alta", "memoria-creciente", "fotogramas-bajos", "hilo-bloqueado", "red-lenta",
            "documento-creciente")
# What the AI command may be handed of a report besides finding ids and
# severities: these numbers only, by these names.
RUN_FIGURES = ("durationSeconds", "elapsedSeconds", "sampleCount", "unobservedTicks")
MEASURES = ("cpuPercent", "rssBytes", "fps", "loopDelayMs", "roundTripMs", "domNodes")
STATISTICS = ("count", "mean", "p50", "p95", "p5", "min", "max", "first", "last", "growthBytesPerMinute")
REQUEST_NAME = re.compile(r"request-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.json\Z")


class RunError(Exception):
    """A failure to report: a Spanish message and an optional detail."""

    def __init__(self, message, detail=""):
        super().__init__(message)
        self.message = message
        self.detail = detail


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def count(n, singular, plural):
    return "%d %s" % (n, singular if n == 1 else plural)


def clip(text, limit=TEXT_LIMIT):
    text = str(text)
    return text if len(text) <= limit else text[: limit - 1] + "…"


# --- files under the state folder ---------------------------------------------

def make_state_folder(path):
    """Creates the missing folders of path with mode 0700 and returns an open
    descriptor of the last one, refusing a symbolic link there."""
    if not os.path.isabs(path):
        raise RunError("La carpeta de estado de la configuración no es una ruta absoluta.", path)
    current = "/"
    for part in [p for p in path.split("/") if p]:
        current = os.path.join(current, part)
        try:
            os.mkdir(current, 0o700)
            os.chmod(current, 0o700)
        except FileExistsError:
            pass
    return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)


def check_relative(relative):
    parts = relative.split("/") if isinstance(relative, str) else []
    if (not parts or relative.startswith("/") or "\0" in relative
            or any(p in ("", ".", "..") for p in parts) or parts[0] in RESERVED):
        raise RunError("La configuración nombra un archivo fuera de la carpeta permitida.", str(relative))
    return parts


def open_parent(state_fd, parts, create):
    """Walks to the folder holding parts[-1] without following links; returns
    a descriptor the caller closes, or None when a folder is missing."""
    fd = os.dup(state_fd)
    try:
        for name in parts[:-1]:
            if create:
                try:
                    os.mkdir(name, 0o700, dir_fd=fd)
                except FileExistsError:
                    pass
            try:
                child = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
            except FileNotFoundError:
                os.close(fd)
                return None
            os.close(fd)
            fd = child
        return fd
    except OSError:
        os.close(fd)
        raise


def read_at(dir_fd, name, limit):
    """The bytes of a regular file, or None when it does not exist. A link, a
    folder or a file over the limit is refused."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK, dir_fd=dir_fd)
    except FileNotFoundError:
        return None
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise RunError("Un archivo de la carpeta de estado es un enlace simbólico; no se sigue.", name)
        raise
    with os.fdopen(fd, "rb") as stream:
        info = os.fstat(stream.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise RunError("Un archivo de la carpeta de estado no es un archivo normal.", name)
        data = stream.read(limit + 1)
    if len(data) > limit:
        raise RunError("Un archivo de la carpeta de estado es demasiado grande.", name)
    return data


def write_at(dir_fd, name, data):
    """Replaces name atomically: a 0600 temporary file beside it, written,
    flushed to disk and renamed over it. A failure leaves no temporary file."""
    temporary = ".%s.%s.tmp" % (name, secrets.token_hex(6))
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                 dir_fd=dir_fd)
    try:
        os.fchmod(fd, 0o600)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
        os.close(fd)
        fd = -1
        os.rename(temporary, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        if fd >= 0:
            os.close(fd)
        os.unlink(temporary, dir_fd=dir_fd)
        raise
    os.fsync(dir_fd)


def is_file_at(dir_fd, name):
    try:
        return stat.S_ISREG(os.stat(name, dir_fd=dir_fd, follow_symlinks=False).st_mode)
    except FileNotFoundError:
        return False


def remove_at(dir_fd, name):
    try:
        os.unlink(name, dir_fd=dir_fd)
    except FileNotFoundError:
        pass


def encode(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def read_json_object(dir_fd, name, limit):
    data = read_at(dir_fd, name, limit)
    if data is None:
        return None
    try:
        value = json.loads(data.decode("utf-8"))
    except ValueError:
        value = None
    if not isinstance(value, dict):
        raise RunError("Un archivo de la carpeta de estado no contiene un objeto JSON.", name)
    return value


# --- status -------------------------------------------------------------------

def fit_status(status):
    """The status as JSON of at most STATUS_LIMIT bytes: long lists lose
    their tail first, then long texts are cut."""
    status = dict(status)
    data = encode(status)
    while len(data) > STATUS_LIMIT and status.get("plan"):
        keep = len(status["plan"]) // 2
        status["plan"] = status["plan"][:keep]
        status["planTruncated"] = True
        data = encode(status)
    for key in ("detail", "message"):
        if len(data) > STATUS_LIMIT and isinstance(status.get(key), str):
            status[key] = clip(status[key], 1000)
            data = encode(status)
    return data


class Runner:
    def __init__(self, config, state_path, state_fd, action):
        self.config = config
        self.state_path = state_path
        self.state = state_fd
        self.action = action
        self.ai_absence = ""

    def flags(self):
        """What the lab page may offer next: "apply" needs a plan and no
        unrestored backup, "restore" needs a backup."""
        pending = is_file_at(self.state, BACKUP_DIR + "/" + MANIFEST)
        return {"planReady": is_file_at(self.state, PLAN_FILE) and not pending, "restoreReady": pending}

    def status(self, status, message, **extra):
        value = {"status": status, "message": message, "action": self.action, "updatedAtUtc": now_utc()}
        value.update(self.flags())
        value.update(extra)
        write_at(self.state, STATUS_FILE, fit_status(value))

    # --- prepare ------------------------------------------------------------

    def targets(self):
        targets = self.config.get("targets", [])
        if not isinstance(targets, list) or not targets:
            raise RunError("La configuración no nombra ningún archivo que se pueda cambiar.")
        for target in targets:
            check_relative(target)
        return targets

    def prepare(self, report_path):
        remove_at(self.state, PLAN_FILE)
        self.status("analyzing", "Analizando el informe de la prueba…")
        report = read_report(report_path)
        self.remove_request(report_path)
        report_id = clip(report.get("reportId", ""), 100)
        targets = self.targets()
        changes, manual = local_changes(report.get("diagnostics", []), targets[0])
        ai, summary, ai_changes = self.ask_ai(report, changes)
        changes = merge_changes(changes, ai_changes)[:MAX_CHANGES]
        lines = ([summary] if summary else []) + [describe(c) for c in changes] + \
            ["Sin cambio automático: " + m for m in manual]
        if ai == "unavailable":
            ai_text = " El servicio de IA sobre código no está disponible en este equipo: %s" % self.ai_absence
        else:
            ai_text = " El servicio de IA sobre código ha revisado el plan."
        if not changes:
            self.status("ready", "El diagnóstico del informe %s no pide cambios: no hay nada que aplicar.%s"
                        % (report_id, ai_text), plan=lines, ai=ai, reportId=report_id)
            return
        plan = {"reportId": report_id, "createdAtUtc": now_utc(), "ai": ai, "summary": summary,
                "changes": changes, "manual": manual}
        write_at(self.state, PLAN_FILE, encode(plan))
        files = len({c["file"] for c in changes})
        self.status("ready", "Plan preparado para el informe %s: %s en %s.%s"
                    % (report_id, count(len(changes), "cambio", "cambios"), count(files, "archivo", "archivos"),
                       ai_text), plan=lines, ai=ai, reportId=report_id)

    def ai_command(self):
        """The service's argument list, or None with self.ai_absence saying why."""
        command = self.config.get("aiCommand")
        if command is None:
            self.ai_absence = "la configuración no nombra ninguna orden."
            return None
        if not isinstance(command, list) or not command or not all(isinstance(a, str) and a for a in command):
            raise RunError("La orden del servicio de IA de la configuración no es una lista de argumentos.")
        program = shutil.which(command[0])
        if program is None:
            self.ai_absence = "la orden configurada (%s) no existe o no es ejecutable." % clip(command[0], 300)
            return None
        return [os.path.abspath(program)] + command[1:]

    def remove_request(self, report_path):
        """Removes the report once read when it is a request file that the
        application left in the state folder (it would remove it after the
        run), so that the AI command, which works in that folder, finds none
        of the page's text there."""
        folder, name = os.path.split(os.path.abspath(report_path or ""))
        try:
            same = os.path.samestat(os.stat(folder), os.fstat(self.state))
        except OSError:
            return
        if same and REQUEST_NAME.match(name) and is_file_at(self.state, name):
            remove_at(self.state, name)

    def ask_ai(self, report, changes):
        command = self.ai_command()
        if command is None:
            return "unavailable", "", []
        facts = checked_facts(report)
        draft = {"reportId": facts["reportId"], "targets": self.targets(),
                 "changes": [{k: c[k] for k in ("file", "key", "value", "finding", "severity")} for c in changes],
                 "manual": [{k: f[k] for k in ("id", "severity")} for f in facts["findings"] if not f["repair"]]}
        token = secrets.token_hex(6)
        draft_name = ".plan-draft-%s.json" % token
        facts_name = ".report-facts-%s.json" % token
        write_at(self.state, draft_name, encode(draft))
        try:
            write_at(self.state, facts_name, encode(facts))
            timeout = self.config.get("aiTimeoutSeconds", 900)
            if not isinstance(timeout, (int, float)) or isinstance(timeout, bool) or timeout <= 0:
                raise RunError("El límite de tiempo del servicio de IA de la configuración no es válido.")
            # The answer goes to an unnamed file, so only its first bytes
            # are ever held in memory.
            with tempfile.TemporaryFile(dir=self.state_path) as answer:
                try:
                    done = subprocess.run(command + ["--plan", os.path.join(self.state_path, draft_name),
                                                     "--report", os.path.join(self.state_path, facts_name)],
                                          cwd=self.state_path, stdin=subprocess.DEVNULL, stdout=answer,
                                          stderr=subprocess.DEVNULL, timeout=timeout, check=False)
                except subprocess.TimeoutExpired:
                    raise RunError("El servicio de IA sobre código no respondió a tiempo.", "%s s" % timeout)
                except OSError as error:
                    raise RunError("No se pudo iniciar el servicio de IA sobre código.", str(error))
                answer.seek(0)
                output = answer.read(AI_OUTPUT_LIMIT + 1)
        finally:
            remove_at(self.state, draft_name)
            remove_at(self.state, facts_name)
        if done.returncode != 0:
            raise RunError("El servicio de IA sobre código falló.", "estado de salida %d" % done.returncode)
        return ("used",) + read_ai_answer(output, self.targets())

    # --- apply and restore --------------------------------------------------

    def apply(self):
        plan = read_json_object(self.state, PLAN_FILE, REPORT_LIMIT)
        if plan is None or not isinstance(plan.get("changes"), list) or not plan["changes"]:
            raise RunError("No hay ningún plan preparado. Prepara primero el análisis de una prueba.")
        if self.flags()["restoreReady"]:
            raise RunError("Ya hay cambios aplicados. Restaura la copia antes de aplicar otro plan.")
        self.status("analyzing", "Aplicando el plan del informe %s…" % clip(plan.get("reportId", ""), 100))
        targets = self.targets()
        by_file = {}
        for change in plan["changes"]:
            if not isinstance(change, dict) or change.get("file") not in targets:
                raise RunError("El plan guardado nombra un archivo que la configuración no permite.")
            by_file.setdefault(change["file"], []).append(change)
        # Every original is read and checked before anything is written.
        originals = []
        for name, file_changes in by_file.items():
            parts = check_relative(name)
            parent = open_parent(self.state, parts, create=True)
            try:
                data = read_at(parent, parts[-1], TARGET_LIMIT)
            finally:
                os.close(parent)
            settings = {} if data is None else parse_settings(data, name)
            for change in file_changes:
                settings[change["key"]] = change["value"]
            originals.append((name, data, encode(settings)))
        backup = open_parent(self.state, [BACKUP_DIR, MANIFEST], create=True)
        try:
            entries = []
            for index, (name, data, _) in enumerate(originals):
                if data is not None:
                    write_at(backup, "%d.orig" % index, data)
                entries.append({"file": name, "existed": data is not None, "copy": "%d.orig" % index})
            write_at(backup, MANIFEST, encode({"createdAtUtc": now_utc(), "files": entries}))
        finally:
            os.close(backup)
        for name, _, data in originals:
            parts = check_relative(name)
            parent = open_parent(self.state, parts, create=True)
            try:
                write_at(parent, parts[-1], data)
            finally:
                os.close(parent)
        self.status("applied", "Cambios aplicados: %s en %s. La copia de seguridad está guardada; "
                    "«Restaurar» la devuelve." % (count(len(plan["changes"]), "ajuste", "ajustes"),
                                                  count(len(originals), "archivo", "archivos")))

    def restore(self):
        backup = open_parent(self.state, [BACKUP_DIR, MANIFEST], create=False)
        if backup is None:
            raise RunError("No hay ninguna copia que restaurar.")
        try:
            manifest = read_json_object(backup, MANIFEST, TARGET_LIMIT)
            if manifest is None:
                raise RunError("No hay ninguna copia que restaurar.")
            self.status("analyzing", "Restaurando la copia de seguridad…")
            entries = manifest.get("files")
            if not isinstance(entries, list):
                raise RunError("La copia de seguridad está dañada.", MANIFEST)
            for entry in entries:
                if not isinstance(entry, dict) or not isinstance(entry.get("copy"), str) or "/" in entry["copy"]:
                    raise RunError("La copia de seguridad está dañada.", MANIFEST)
                parts = check_relative(entry.get("file"))
                original = read_at(backup, entry["copy"], TARGET_LIMIT) if entry.get("existed") else None
                if entry.get("existed") and original is None:
                    raise RunError("Falta un archivo de la copia de seguridad.", entry["copy"])
                parent = open_parent(self.state, parts, create=True)
                try:
                    if original is None:
                        remove_at(parent, parts[-1])
                    else:
                        write_at(parent, parts[-1], original)
                finally:
                    os.close(parent)
            # The manifest goes last: an interrupted restore can run again.
            for entry in entries:
                remove_at(backup, entry["copy"])
            remove_at(backup, MANIFEST)
        finally:
            os.close(backup)
        self.status("restored", "Copia restaurada: %s vuelto a su estado anterior."
                    % count(len(entries), "archivo ha", "archivos han"))


# --- plans --------------------------------------------------------------------

def read_report(path):
    if not path:
        raise RunError("Falta el informe de la prueba.")
    try:
        with open(path, "rb") as stream:
            data = stream.read(REPORT_LIMIT + 1)
    except OSError as error:
        raise RunError("No se pudo leer el informe de la prueba.", str(error))
    try:
        report = json.loads(data.decode("utf-8")) if len(data) <= REPORT_LIMIT else None
    except ValueError:
        report = None
    if not isinstance(report, dict) or not isinstance(report.get("diagnostics", []), list):
        raise RunError("El informe de la prueba no es válido.")
    return report


def local_changes(findings, target):
    """The changes the local rules make for the report's findings, and the
    findings that need a person (or the AI service) instead. Each change
    names its finding's checked id and severity; the texts are the owner's."""
    changes, manual = [], []
    for finding in findings:
        if not isinstance(finding, dict) or finding.get("severity") not in SEVERITIES:
            continue
        title = clip(finding.get("title", finding.get("id", "")), 300)
        repair = finding.get("repair")
        if isinstance(repair, str) and repair in LOCAL_RULES:
            if not any(c["key"] == repair for c in changes):
                changes.append({"file": target, "key": repair, "value": True,
                                "finding": checked_finding_id(finding.get("id")), "severity": finding["severity"],
                                "reason": "%s (%s: %s)" % (LOCAL_RULES[repair], finding["severity"], title)})
        elif len(manual) < MAX_CHANGES:
            manual.append("%s (%s)" % (title, finding["severity"]))
    return changes, manual


def checked_finding_id(value):
    """The id when it is one of the lab's findings, or None."""
    return value if isinstance(value, str) and value in FINDINGS else None


def figure(value):
    """A finite number, or None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return value if math.isfinite(value) else None


def checked_facts(report):
    """What the AI command may see of a report, which the hosted page wrote:
    the report id when it has the application's form, each finding's id and
    repair when this script knows them and its severity, and the run's and
    the summary's numbers under their known names. No text of the page
    (titles, explanations, limitations, samples) is kept."""
    report_id = report.get("reportId")
    if not (isinstance(report_id, str) and re.fullmatch(r"[A-Za-z0-9_-]{1,100}", report_id)):
        report_id = None
    findings = []
    for finding in report.get("diagnostics", []):
        if isinstance(finding, dict) and finding.get("severity") in SEVERITIES and len(findings) < MAX_CHANGES:
            repair = finding.get("repair")
            findings.append({"id": checked_finding_id(finding.get("id")), "severity": finding["severity"],
                             "repair": repair if isinstance(repair, str) and repair in LOCAL_RULES else None})
    summary = report.get("summary") if isinstance(report.get("summary"), dict) else {}
    measures = {}
    for measure in MEASURES:
        statistics = summary.get(measure) if isinstance(summary.get(measure), dict) else {}
        numbers = {name: figure(statistics.get(name)) for name in STATISTICS}
        measures[measure] = {name: value for name, value in numbers.items() if value is not None}
    run = {name: figure(report.get(name)) for name in RUN_FIGURES}
    return {"reportId": report_id, "findings": findings,
            "figures": {name: value for name, value in run.items() if value is not None}, "summary": measures}


def read_ai_answer(output, targets):
    if len(output) > AI_OUTPUT_LIMIT:
        raise RunError("La respuesta del servicio de IA sobre código es demasiado grande.")
    try:
        answer = json.loads(output.decode("utf-8"))
    except ValueError:
        answer = None
    if not isinstance(answer, dict) or not isinstance(answer.get("changes", []), list):
        raise RunError("La respuesta del servicio de IA sobre código no es válida.")
    changes = []
    for change in answer.get("changes", [])[:MAX_CHANGES]:
        valid = (isinstance(change, dict) and change.get("file") in targets
                 and isinstance(change.get("key"), str) and 0 < len(change["key"]) <= 100
                 and (change.get("value") is None or isinstance(change.get("value"), (bool, int, float, str))))
        if not valid:
            raise RunError("El servicio de IA sobre código propuso un cambio no permitido.", clip(encode(change), 300))
        value = change.get("value")
        changes.append({"file": change["file"], "key": change["key"],
                        "value": clip(value) if isinstance(value, str) else value,
                        "reason": clip(change.get("reason", "Propuesto por el servicio de IA"), 300)})
    summary = answer.get("summary", "")
    return clip(summary if isinstance(summary, str) else ""), changes


def merge_changes(local, proposed):
    """Later changes to the same file and key replace earlier ones."""
    merged = {}
    for change in local + proposed:
        merged[(change["file"], change["key"])] = change
    return list(merged.values())


def describe(change):
    return "%s: %s = %s — %s" % (change["file"], change["key"], json.dumps(change["value"], ensure_ascii=False),
                                 change["reason"])


def parse_settings(data, name):
    try:
        settings = json.loads(data.decode("utf-8"))
    except ValueError:
        settings = None
    if not isinstance(settings, dict):
        raise RunError("Un archivo que el plan cambia no contiene un objeto JSON; no se toca.", name)
    return settings


# --- entry --------------------------------------------------------------------

def state_path(config):
    state = config.get("state")
    if state is not None:
        if not isinstance(state, str):
            raise RunError("La carpeta de estado de la configuración no es válida.")
        return state
    data_home = os.environ.get("XDG_DATA_HOME", "")
    if not os.path.isabs(data_home):
        data_home = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data_home, *DEFAULT_STATE)


def read_config(path):
    try:
        with open(path, "rb") as stream:
            config = json.loads(stream.read(TARGET_LIMIT).decode("utf-8"))
    except (OSError, ValueError):
        config = None
    return config if isinstance(config, dict) else None


def main(argv):
    parser = argparse.ArgumentParser(description="The lab's code runner script.")
    parser.add_argument("--config", required=True)
    parser.add_argument("--action", required=True, choices=("prepare", "apply", "restore"))
    parser.add_argument("--report")
    args = parser.parse_args(argv)

    config = read_config(args.config)
    try:
        folder = state_path(config or {})
        state_fd = make_state_folder(folder)
    except (RunError, OSError):
        # Without a state folder there is nowhere to write a status.
        return 2
    runner = Runner(config or {}, folder, state_fd, args.action)
    try:
        if config is None:
            raise RunError("No se pudo leer la configuración del script.", args.config)
        if args.action == "prepare":
            runner.prepare(args.report)
        elif args.action == "apply":
            runner.apply()
        else:
            runner.restore()
        return 0
    except RunError as error:
        message, detail = error.message, error.detail
    except OSError as error:
        message, detail = "Error de archivos en la carpeta de estado.", str(error)
    except Exception as error:  # reported as an error status, never hidden
        message, detail = "Error interno del script.", "%s: %s" % (type(error).__name__, error)
    extra = {"detail": clip(detail)} if detail else {}
    runner.status("error", message, **extra)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
