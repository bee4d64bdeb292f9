#!/usr/bin/env bash
# Installs what is missing, builds and starts the monitor.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh" "$here/build"
if [ -x "$here/build/app/vntmonitor" ]; then
  exec "$here/build/app/vntmonitor" "$@"
fi
echo "The monitor's window is not built yet: the engine, the stand-in Manager and the tests are built in $here/build."
echo "Try the stand-in Manager: $here/build/standin/standin-manager --help"
