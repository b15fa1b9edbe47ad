#!/usr/bin/env bash
# Builds everything and starts the time sheet against the request-processor stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ ! -x build/default/bin/timesheet ]; then
  echo "The time sheet is not built yet: nothing to start." >&2
  exit 1
fi
