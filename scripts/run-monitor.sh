#!/usr/bin/env bash
# Installs what is missing, builds and starts the monitor. Arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh" "$here/build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "The monitor is a desktop program and needs a display; on a machine without one, run it under Xvfb: xvfb-run -a $here/build/app/vntmonitor" >&2
    exit 1
fi
exec "$here/build/app/vntmonitor" "$@"
