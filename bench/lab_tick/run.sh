#!/usr/bin/env bash
# Runs the lab tick benchmark headless in tests/sealed.py's environment: its
# own Xvfb display, a private D-Bus session and a temporary home, all removed
# afterwards. What the session bus writes is shown only on failure.
#   bench/lab_tick/run.sh BUILD_DIR [--rounds R] [--small S]
# TALVO_BENCH_WRAPPER, when set, is a command put before the benchmark, e.g.
# "perf record -g -o /tmp/lab-tick.data".
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [--rounds R] [--small S]}
shift
binary="$build/bench/lab_tick/talvo_bench_lab_tick"
[ -x "$binary" ] || { echo "missing $binary: build with TALVO_BUILD_BENCH=ON" >&2; exit 2; }

read -r -a wrapper <<<"${TALVO_BENCH_WRAPPER:-}"
exec python3 "$(dirname "${BASH_SOURCE[0]}")/../../tests/sealed.py" --display --screen 1920x1080x24 --home \
  --quiet-bus -- "${wrapper[@]}" "$binary" "$@"
