#!/usr/bin/env python3
"""Checks that the page scripts say what the page-protocol descriptions say.

Each resources/protocol/*.json entry may name the page scripts that write its
value (see resources/protocol/README.md); the C++ side takes the values from
headers made from the same files, so a value changed in one language alone
fails here or does not build.

    tests/protocol_check.py [REPOSITORY]
    tests/protocol_check.py --self-test
"""
import json
import pathlib
import re
import shutil
import sys
import tempfile


def expanded(value, strings):
    if isinstance(value, list):
        return [expanded(item, strings) for item in value]
    if not isinstance(value, str):
        return value
    return re.sub(r"\$\{(k\w+)\}", lambda m: strings.get(m.group(1), m.group(0)), value)


def js_literal(text):
    """The value of a number or single- or double-quoted string literal."""
    text = text.strip()
    if re.fullmatch(r"\d+", text):
        return int(text)
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        return json.loads('"' + text[1:-1].replace('\\\'', "'").replace('"', '\\"') + '"')
    return None


def check_binding(resources, name, value, binding):
    script = resources / binding["script"]
    if not script.is_file():
        return [f"{name}: {binding['script']} does not exist"]
    text = script.read_text(encoding="utf-8")
    where = f"{name}: {binding['script']}"
    if "const" in binding:
        found = re.findall(r"\bconst\s+" + re.escape(binding["const"]) + r"\s*=\s*([^;]+);", text)
        if len(found) != 1:
            return [f"{where} has {len(found)} lines 'const {binding['const']} = ...;', not one"]
        if js_literal(found[0]) != value:
            return [f"{where} sets {binding['const']} to {found[0].strip()}, the description says {value!r}"]
        return []
    if "contains" in binding:
        return [] if binding["contains"] in text else [f"{where} does not hold {binding['contains']!r}"]
    values = value if isinstance(value, list) else [value]
    if binding.get("quoted"):
        return [f"{where} never writes '{v}'" for v in values if f"'{v}'" not in text and f'"{v}"' not in text]
    if binding.get("words"):
        return [f"{where} never writes the word {v}" for v in values if not re.search(r"\b" + re.escape(v) + r"\b", text)]
    return [f"{where}: the binding says neither const, contains, quoted nor words"]


def check(repo):
    resources = pathlib.Path(repo) / "resources"
    problems = []
    descriptions = sorted((resources / "protocol").glob("*.json"))
    if not descriptions:
        return ["resources/protocol holds no description"]
    for path in descriptions:
        strings = {}
        for entry in json.loads(path.read_text(encoding="utf-8"))["constants"]:
            value = expanded(entry["value"], strings)
            if isinstance(value, str):
                strings[entry["name"]] = value
            for binding in entry.get("page", []):
                problems += [f"{path.name}: {p}" for p in check_binding(resources, entry["name"], value, binding)]
    return problems


def self_test():
    repo = pathlib.Path(__file__).resolve().parent.parent
    cases = [
        ("a constant changed in the script", "native-ui-bootstrap.js", "const PIECE_BYTES = 32768;",
         "const PIECE_BYTES = 65536;", "PIECE_BYTES to 65536"),
        ("a message type renamed in the script", "native-ui-bootstrap.js", "'fileChunk'", "'filePiece'",
         "never writes 'fileChunk'"),
        ("a callback renamed in the lab page", "performance_lab_web/lab.js", "window.talvoLabRender = function",
         "window.talvoLabDraw = function", "window.talvoLabRender = function"),
        ("a report key gone from the model", "performance_lab_web/model.js", "unobservedTicks", "unseenTicks",
         "the word unobservedTicks"),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as temporary:
        for label, script, old, new, expected in cases:
            copy = pathlib.Path(temporary) / label.replace(" ", "-")
            shutil.copytree(repo / "resources", copy / "resources")
            target = copy / "resources" / script
            text = target.read_text(encoding="utf-8")
            assert old in text, f"{label}: the fixture text is gone from {script}"
            target.write_text(text.replace(old, new), encoding="utf-8")
            problems = check(copy)
            if not any(expected in p for p in problems):
                print(f"FAIL {label}: expected a problem with {expected!r}, got {problems}")
                failures += 1
    print("protocol self-test:", "failed" if failures else "ok")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    repo = sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    problems = check(repo)
    for problem in problems:
        print(problem)
    print("protocol:", f"{len(problems)} problem(s)" if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
