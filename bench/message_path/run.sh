#!/usr/bin/env bash
# Runs the message-path benchmark headless in tests/sealed.py's environment:
# its own Xvfb display, a private D-Bus session and a temporary home, all
# removed afterwards. What the session bus writes is shown only on failure.
#   bench/message_path/run.sh BUILD_DIR [benchmark options]
# TALVO_BENCH_WRAPPER, when set, is a command put before the benchmark, e.g.
# "perf record -g -o /tmp/message-path.data".
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [--messages N] [--rounds R] [--batch B]}
shift
exec "$(dirname "${BASH_SOURCE[0]}")/../support/run_sealed.sh" "$build/bench/message_path/talvo_bench_message_path" "$@"
