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
exec "$(dirname "${BASH_SOURCE[0]}")/../support/run_sealed.sh" "$build/bench/lab_tick/talvo_bench_lab_tick" "$@"
