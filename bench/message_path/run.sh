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
binary="$build/bench/message_path/talvo_bench_message_path"
[ -x "$binary" ] || { echo "missing $binary: build with TALVO_BUILD_BENCH=ON" >&2; exit 2; }

read -r -a wrapper <<<"${TALVO_BENCH_WRAPPER:-}"
exec python3 "$(dirname "${BASH_SOURCE[0]}")/../../tests/sealed.py" --display --screen 1920x1080x24 --home \
  --quiet-bus -- "${wrapper[@]}" "$binary" "$@"
