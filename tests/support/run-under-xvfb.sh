#!/bin/sh
# Runs a program on a real X display (Xvfb) for tests that must see real windows: screenshots,
# raising, activation. With --wm an openbox window manager runs too (decorations, focus).
#   run-under-xvfb.sh [--wm] PROGRAM [ARGS...]
# The program gets QT_QPA_PLATFORM=xcb (without OpenGL) and the display in DISPLAY; it ends the
# display when it ends.
set -eu
wm=0
if [ "${1:-}" = --wm ]; then
    wm=1
    shift
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "run-under-xvfb: xvfb-run is missing (package xvfb)" >&2
    exit 1
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" sh -c '
    wm=$1
    shift
    export QT_QPA_PLATFORM=xcb
    # The windows draw without OpenGL; the GLX integration only loads Mesa, which leaks at start
    # (LeakSanitizer cannot name it once it is unloaded). Set it beforehand to keep GLX.
    export QT_XCB_GL_INTEGRATION=${QT_XCB_GL_INTEGRATION:-none}
    if [ "$wm" = 1 ]; then
        ready=$(mktemp -u /tmp/vnt-wm-ready.XXXXXX)
        openbox --startup "touch $ready" >/dev/null 2>&1 &
        wmpid=$!
        tries=0
        while [ ! -e "$ready" ] && [ $tries -lt 100 ]; do
            sleep 0.05
            tries=$((tries + 1))
        done
        rm -f "$ready"
        "$@"
        status=$?
        kill $wmpid 2>/dev/null || true
        wait $wmpid 2>/dev/null || true
        exit $status
    fi
    exec "$@"
' sh "$wm" "$@"
