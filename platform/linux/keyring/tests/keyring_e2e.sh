#!/usr/bin/env bash
# Runs the keyring tests against a real gnome-keyring daemon. Every phase gets
# its own temporary HOME and XDG folders and, where it needs one, a private
# D-Bus session with a keyring daemon unlocked by a password. Nothing of the
# user's own session or keyring is reached.
#   keyring_e2e.sh <path of talvo_keyring_tests>
set -euo pipefail

if [ "${1:-}" = "--inside-session" ]; then
  # Inside dbus-run-session: start the daemon, wait for its bus name, run.
  # "login" unlocks (and so creates) the login keyring with a password;
  # "bare" starts the daemon without any keyring, so no default collection.
  keyring=$2
  shift 2
  if [ "$keyring" = login ]; then
    printf 'secret-pw' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  else
    gnome-keyring-daemon --start --components=secrets --daemonize </dev/null >/dev/null 2>&1
  fi
  bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / "$@"; }
  for _ in $(seq 100); do
    if bus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets |
        grep -q 'boolean true'; then
      break
    fi
    sleep 0.1
  done
  pid=$(bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
        awk '/uint32/ {print $2}') || true
  if [ -z "$pid" ]; then
    echo "keyring_e2e: the keyring daemon did not take org.freedesktop.secrets" >&2
    exit 1
  fi
  status=0
  "$@" || status=$?
  kill -CONT "$pid" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  exit "$status"
fi

binary=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export TALVO_KEYRING_SANDBOX=1

# phase NAME: fresh HOME, XDG folders and runtime folder for one phase.
phase() {
  export HOME="$root/$1"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$HOME/run"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  echo "== keyring phase: $1"
}

# in_session login|bare COMMAND...: runs COMMAND in a private D-Bus session.
# The bus's notes about its fd limit and about the prompter, which the tests
# start on purpose and which cannot open a display, are left out.
in_session() {
  dbus-run-session -- "$0" --inside-session "$@" \
    2> >(grep -v -e 'Failed to set fd limit' -e 'SystemPrompter' -e 'gcr-prompter' >&2)
}

phase unlocked
in_session login "$binary" --gtest_filter='Keyring.*:KeyFile.*'
phase locked
in_session login "$binary" --gtest_filter='LockedKeyring.*'
phase frozen
in_session login "$binary" --gtest_filter='FrozenKeyring.*'
phase no-default-collection
in_session bare "$binary" --gtest_filter='NoDefaultCollection.*'
phase dead-bus
DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-such-bus" "$binary" --gtest_filter='NoKeyring.*'
phase no-bus
"$binary" --gtest_filter='NoKeyring.*'
