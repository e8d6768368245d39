#!/usr/bin/env bash
# Runs the message-path benchmark headless: its own Xvfb display, a private
# D-Bus session and a temporary home, all removed afterwards.
#   bench/message_path/run.sh BUILD_DIR [benchmark options]
# TALVO_BENCH_WRAPPER, when set, is a command put before the benchmark, e.g.
# "perf record -g -o /tmp/message-path.data".
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [--messages N] [--rounds R] [--batch B]}
shift
binary="$build/bench/message_path/talvo_bench_message_path"
[ -x "$binary" ] || { echo "missing $binary: build with TALVO_BUILD_BENCH=ON" >&2; exit 2; }

work=$(mktemp -d /tmp/talvo-bench-message-XXXXXX)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the display number it chose to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

read -r -a wrapper <<<"${TALVO_BENCH_WRAPPER:-}"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
# The session daemon and the services it starts write to standard output and
# error: both go to a log, shown only on failure. The benchmark's own output
# goes on through descriptor 3.
status=0
env DISPLAY=":$(head -n1 "$work/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" \
  dbus-run-session -- sh -c 'exec "$@" >&3 3>&-' benchmark "${wrapper[@]}" "$binary" "$@" 3>&1 >"$work/session.log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ]; then cat "$work/session.log" >&2; fi
exit "$status"
