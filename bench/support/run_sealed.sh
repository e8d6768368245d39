#!/usr/bin/env bash
# Runs a benchmark binary headless in tests/sealed.py's environment: its own
# Xvfb display, a private D-Bus session and a temporary home, all removed
# afterwards. What the session bus writes is shown only on failure.
#   bench/support/run_sealed.sh BINARY [ARGS...]
# TALVO_BENCH_WRAPPER, when set, is a command put before the benchmark, e.g.
# "perf record -g -o /tmp/bench.data".
set -euo pipefail

binary=${1:?usage: run_sealed.sh BINARY [ARGS...]}
shift
[ -x "$binary" ] || { echo "missing $binary: build with TALVO_BUILD_BENCH=ON" >&2; exit 2; }

read -r -a wrapper <<<"${TALVO_BENCH_WRAPPER:-}"
exec python3 "$(dirname "${BASH_SOURCE[0]}")/../../tests/sealed.py" --display --screen 1920x1080x24 --home \
  --quiet-bus -- "${wrapper[@]}" "$binary" "$@"
