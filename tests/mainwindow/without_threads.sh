#!/bin/sh
# Runs a test as an unused account held to two tasks (the test's own thread and QTest's
# watchdog), so that no further thread can be had. Needs root to change account; skipped (77)
# otherwise, or when that account cannot reach the test. The limit counts every task of the
# account, so tests that may run at once give accounts of their own: --uid N before the test.
uid=4242424
if [ "$1" = --uid ]; then
  uid=$2
  shift 2
fi
[ "$(id -u)" = 0 ] || exit 77
command -v setpriv >/dev/null 2>&1 && command -v prlimit >/dev/null 2>&1 || exit 77
setpriv --reuid=$uid --regid=$uid --clear-groups -- test -x "$1" || exit 77
# LeakSanitizer's check at exit starts a task of its own.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
exec prlimit --nproc=2 setpriv --reuid=$uid --regid=$uid --clear-groups -- env HOME=/tmp XDG_RUNTIME_DIR= "$@"
