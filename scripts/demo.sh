#!/usr/bin/env bash
# Builds everything and starts the time sheet against the request-processor stand-in's demo
# company:
#   - registers KVFC1 and the stand-in in the user's registry (KVCOM_REGISTRY when set);
#   - copies the demo company to ${XDG_DATA_HOME:-~/.local/share}/timesheet-demo (once: the
#     entries submitted there are kept for the next run) and points the stand-in at it through
#     KVXMLRP_STANDIN_SETTINGS;
#   - writes the time sheet's settings.ini beside the program (employee "Smith, John", overtime
#     after 40 hours, two-week pay period, log file timesheet.log);
#   - starts `timesheet`. Without a usable display it runs on a virtual one (Xvfb), fills one
#     row, saves a screenshot of the main form to build/default/timesheet-main.png and exits.
# Running it again does the same again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
bin=$PWD/build/default/bin
if [ ! -x "$bin/timesheet" ]; then
  echo "The time sheet is not built: nothing to start." >&2
  exit 1
fi

"$bin/kvregsvr" "$bin/KVFC1.so" "$bin/kvxmlrp.so"

company=${XDG_DATA_HOME:-$HOME/.local/share}/timesheet-demo
mkdir -p "$company"
[ -f "$company/company.xml" ] || cp standins/kvxmlrp/demo/company.xml "$company/company.xml"
printf '[Company]\r\nFile=company.xml\r\n[Journal]\r\nFile=journal.txt\r\n' >"$company/settings.ini"
export KVXMLRP_STANDIN_SETTINGS=$company/settings.ini

printf '[KV File Location]\r\nnamepath=\r\n[Log File]\r\nfile=timesheet.log\r\n[User]\r\nName=Smith, John\r\n[Other]\r\novertime=40\r\npayperiod=2\r\n' \
  >"$bin/settings.ini"

echo "Company file: $company/company.xml (journal: $company/journal.txt)"
if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  exec "$bin/timesheet"
fi

# No display: a virtual one, the main form with one row filled, a screenshot, and the end.
work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$*" >&2
  exit 1
}
. scripts/x_session.sh
start_xvfb
"$bin/timesheet" &
app_pid=$!
main=$(wait_window "TimeSheet v1.0")
focus_window "$main"
# The last Sunday as the week's end, then Adams:Kitchen with 8 hours Monday to Friday and 2 on
# Saturday: the totals show 40 straight and 2 overtime hours.
xdotool key Down Tab
xdotool type --delay 20 "Adams:Kitchen"
for hours in 8 8 8 8 8 2; do
  xdotool key Tab
  xdotool type --delay 20 "$hours"
done
xdotool key Tab
sleep 0.5
import -window "$main" build/default/timesheet-main.png
echo "Screenshot of the main form: build/default/timesheet-main.png"
