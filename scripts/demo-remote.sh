#!/usr/bin/env bash
# Builds everything and shows the remote-access client KVRLAClient as a user sees it:
#   - copies the program to ${XDG_DATA_HOME:-~/.local/share}/kvrlaclient-demo (its data file,
#     kvRLAClient.ini and Logs/ live beside it) and registers that copy as the local server of
#     KVAppClientH in the user's registry (KVCOM_REGISTRY when set);
#   - with a display: starts it with the Interactive switch (the setup comes first when no
#     server is known yet, then the console);
#   - without one: on a virtual display (Xvfb) the server "localhost" port 7075 is written for
#     the demo, the console opens, a caller asks for a program's login and the registration
#     dialog is answered as a user would, and screenshots of the registration dialog and the
#     console go to build/default/kvrlaclient-registration.png and kvrlaclient-console.png.
# Running it again does the same again: the demo's caller is one application, which the demo
# removes before each run, so the registration dialog appears again and the console shows one row.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
bin=$PWD/build/default/bin
if [ ! -x "$bin/KVRLAClient" ]; then
  echo "KVRLAClient is not built: nothing to start." >&2
  exit 1
fi

folder=${XDG_DATA_HOME:-$HOME/.local/share}/kvrlaclient-demo
mkdir -p "$folder"
cp "$bin/KVRLAClient" "$folder/KVRLAClient"
[ -f "$folder/kvRLAClient.ini" ] || printf '[Settings]\r\nLogLevel=I\r\n' >"$folder/kvRLAClient.ini"
"$folder/KVRLAClient" /RegServer
echo "Program folder: $folder (log: $folder/Logs/kvappclilog.txt)"

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  exec "$folder/KVRLAClient" -Interactive
fi

# No display: a virtual one, a caller answered through the registration dialog, screenshots.
work=$(mktemp -d)
xvfb_pid="" app_pid="" call_pid=""
cleanup() {
  [ -n "$call_pid" ] && kill "$call_pid" 2>/dev/null || true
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
title="Kelvara Remote Ledger Access Client"

# The caller's application is known by its program path, name and identifier.
caller_path=$folder/kvRLAClient.ini caller_name="Ledger Reader" caller_id=demo
"$bin/kvrlaclient_store_tool" "$folder" server localhost 7075 delete "$caller_path$caller_name${caller_id}0" >/dev/null ||
  fail "The demo server could not be written."
"$folder/KVRLAClient" -Interactive &
app_pid=$!
console=$(wait_window "$title - Console")

# A program asks for its login: the client does not know it yet and asks the user.
"$bin/kvrlaclient_caller" auth "$caller_name" "$caller_id" "$caller_path" >"$work/call.out" &
call_pid=$!
registration=$(wait_window "$title - Application Registration")
focus_window "$registration"
xdotool type --delay 20 "reader"
xdotool key Tab
xdotool type --delay 20 "demo-password"
sleep 0.3
import -window "$registration" build/default/kvrlaclient-registration.png
xdotool key alt+a
wait "$call_pid" || true
call_pid=""
echo "The caller got: $(cat "$work/call.out")"

focus_window "$console"
sleep 0.5
import -window "$console" build/default/kvrlaclient-console.png
echo "Screenshots: build/default/kvrlaclient-registration.png, build/default/kvrlaclient-console.png"
# Closing the console ends the program.
xdotool key Escape
wait "$app_pid" || true
app_pid=""
