#!/usr/bin/env bash
# Runs the send-limit benchmark headless in tests/sealed.py's environment: its
# own Xvfb display, a private D-Bus session and a temporary home, all removed
# afterwards.
#   bench/send_limit/run.sh BUILD_DIR [--mib N] [--seed S] [--warm-up-mib W]
# TALVO_BENCH_WRAPPER, when set, is a command put before the benchmark, e.g.
# "perf record -g -o /tmp/send-limit.data".
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [--mib N] [--seed S] [--warm-up-mib W]}
shift
exec "$(dirname "${BASH_SOURCE[0]}")/../support/run_sealed.sh" "$build/bench/send_limit/talvo_bench_send_limit" "$@"
