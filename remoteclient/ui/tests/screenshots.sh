#!/bin/bash
# One screenshot per dialog of the remote-access client under Xvfb, for a look by eye.
# Usage: screenshots.sh DEMO_PROGRAM OUT_FOLDER. Each dialog runs from kvrlaclient_dialogs_demo
# over a store in a temporary folder; nothing is sent anywhere.
set -euo pipefail
demo=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
for dialog in authorization registration properties about console setup settings discovery noserver; do
  mkdir -p "$work/$dialog"
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$demo" "$work/$dialog" "$dialog" >/dev/null 2>&1 &
  pid=$!
  sleep 1.5
  DISPLAY=$display import -window root "$out/$dialog.png"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
done
echo "screenshots in $out"
