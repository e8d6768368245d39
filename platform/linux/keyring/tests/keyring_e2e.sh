#!/usr/bin/env bash
# Runs the keyring tests against a real gnome-keyring daemon. Every phase gets
# its own temporary HOME and XDG folders and, where it needs one, a private
# D-Bus session with a keyring daemon (tests/sealed.py). Nothing of the user's
# own session or keyring is reached.
#   keyring_e2e.sh <path of talvo_keyring_tests>
set -euo pipefail

if [ "${1:-}" = "--require-keyring" ]; then
  # Inside the sealed session: these tests need the daemon whose absence
  # sealed.py only warns about.
  shift
  if [ -z "${TALVO_SEALED_KEYRING_PID:-}" ]; then
    echo "keyring_e2e: the keyring daemon did not take org.freedesktop.secrets" >&2
    exit 1
  fi
  exec "$@"
fi

sealed="$(dirname "$(realpath "$0")")/../../../../tests/sealed.py"
binary=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export TALVO_KEYRING_SANDBOX=1

# phase NAME KEYRING COMMAND...: runs COMMAND with a fresh home of its own and,
# unless KEYRING is "-", a private D-Bus session with a keyring daemon: "login"
# unlocks (and so creates) the login keyring with a password, "bare" starts
# the daemon without any keyring, so there is no default collection.
phase() {
  local name=$1 keyring=$2
  shift 2
  echo "== keyring phase: $name"
  if [ "$keyring" = - ]; then
    python3 "$sealed" --home "$root/$name" -- "$@"
  else
    python3 "$sealed" --home "$root/$name" --keyring "$keyring" --quiet-bus -- "$0" --require-keyring "$@"
  fi
}

phase unlocked login "$binary" --gtest_filter='Keyring.*:KeyFile.*'
phase locked login "$binary" --gtest_filter='LockedKeyring.*'
phase frozen login "$binary" --gtest_filter='FrozenKeyring.*'
phase killed login "$binary" --gtest_filter='KilledKeyring.*'
phase no-default-collection bare "$binary" --gtest_filter='NoDefaultCollection.*'
phase dead-bus - env DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-such-bus" "$binary" --gtest_filter='NoKeyring.*'
phase no-bus - "$binary" --gtest_filter='NoKeyring.*'
