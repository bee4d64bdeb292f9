#!/bin/sh
# The built program as a user starts it from a desktop: its window appears under its title; a
# second start ends at once with 0 and leaves one window; closing the window through the window
# manager ends the program with 0 within the time-out and keeps the window's place for the next
# start. Runs on a display with a window manager (run-under-xvfb.sh --wm).
# Usage: program-window.sh PROGRAM
set -u
program=$1
title='Монитор защиты Вантрел II'
work=$(mktemp -d /tmp/vnt-window-XXXXXX)
pid=
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "program-window: $1" >&2
    exit 1
}
# A home and a temporary folder of this run's own: no settings, no other instance.
export HOME="$work" XDG_CONFIG_HOME="$work/.config" TMPDIR="$work"

"$program" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" | head -n1)
[ -n "$window" ] || fail "no window titled '$title'"

timeout 30 "$program"
status=$?
[ "$status" -eq 0 ] || fail "a second start ended with $status"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
[ "$(xdotool search --onlyvisible --name "^$title\$" | wc -l)" -eq 1 ] || fail "a second start left a window"

xdotool windowactivate --sync "$window" || fail "cannot activate the window"
xdotool key --clearmodifiers alt+F4
# No Manager is known: the program ends at once; allow the default time-out of 10 s.
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 110 ]; do
    sleep 0.1
    i=$((i + 1))
done
kill -0 "$pid" 2>/dev/null && fail "still running 11 s after its window was closed"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "ended with $status after its window was closed"
grep -q '^geometry=' "$XDG_CONFIG_HOME/Talvex-Morrind/$title.conf" || fail "the window state was not saved"
[ -f "$HOME/.config/Talvex-Morrind/Vantrel-II/Монитор защиты" ] || fail "no settings file after the first start"
echo "program-window: closed after $((i * 100)) ms"
exit 0
