#!/usr/bin/env bash
# The real KVRLAClient on a virtual X display, driven through X as a user drives it (xdotool),
# and called by a program that knows only the published interface:
#   - started with no data file it shows the setup at once; a call waiting for the setup is
#     answered 0x80040604 when the user cancels, and so is the next call, at once; with its
#     last caller gone the program ends by itself;
#   - with a server known and the console open, an unknown program is registered through the
#     registration dialog, a program set to prompt is allowed "&Yes, This Time" and its
#     password is forgotten afterwards; a second start with Interactive brings the first one's
#     console forward and ends with 0, and closing the console ends the program;
#   - Initialize on an initialized client shows its message box and ends with 0; Interactive
#     without a data file ends with 101 once the setup is cancelled, and once it is completed
#     answers a waiting caller with the new server and opens the console.
#
#   end_to_end.sh KVRLACLIENT CALLER STORE_TOOL
set -euo pipefail

program=$1 caller=$2 store_tool=$3

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing (scripts/packages/remoteclient-ui.txt installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvrlaclient-e2e.XXXXXX")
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
  echo "FAIL: $*" >&2
  [ -f "$work/prog/Logs/kvappclilog.txt" ] && sed 's/^/log: /' "$work/prog/Logs/kvappclilog.txt" >&2
  [ -f "$work/app.out" ] && sed 's/^/program: /' "$work/app.out" >&2
  exit 1
}

# A private registry, socket folder, secret store and program folder.
export KVCOM_REGISTRY=$work/registry
export XDG_RUNTIME_DIR=$work/run
export KVRLA_SECRET_STORE=$work/secrets
mkdir -p "$work/prog"
mkdir -m 0700 "$work/run"
cp "$program" "$work/prog/KVRLAClient"
printf '[Settings]\r\nLogLevel=D\r\n' >"$work/prog/kvRLAClient.ini"
log=$work/prog/Logs/kvappclilog.txt
"$work/prog/KVRLAClient" /RegServer || fail "registration"

. "$(dirname "$0")/../../../scripts/x_session.sh"
start_xvfb
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

title="Kelvara Remote Ledger Access Client"

start_program() {
  "$work/prog/KVRLAClient" "$@" >>"$work/app.out" 2>&1 &
  app_pid=$!
}

# Waits until the log holds the line $1 at least ${2:-1} times.
wait_logged() {
  for _ in $(seq 300); do
    [ "$(grep -cF -- "$1" "$log" 2>/dev/null || true)" -ge "${2:-1}" ] && return 0
    sleep 0.1
  done
  fail "never logged: $1"
}

# A call in the background; its answer is read with call_result.
call_start() {
  "$caller" "$@" >"$work/call.out" 2>&1 &
  call_pid=$!
}
call_result() {
  for _ in $(seq 300); do
    kill -0 "$call_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$call_pid" 2>/dev/null || true
  wait "$call_pid" || true
  call_pid=""
  cat "$work/call.out"
}

# 1. No data file: the setup comes up at once; a caller waits for it.
start_program
setup=$(wait_window "$title - Setup")
# Two calls on one object: the object keeps the program running between them.
call_start target target
wait_logged "GetRemoteTargetInfo brought up running setup window."
focus_window "$setup"
xdotool key Escape
question=$(wait_window "$title")
focus_window "$question"
xdotool key alt+y
answer=$(call_result | tr '\n' ' ')
[ "$answer" = "0x80040604 0x80040604 " ] || fail "the waiting call and the one after it answered \"$answer\""
# The last object gone, the program ends by itself.
wait_exit 0

# 2. A server known and one program set to prompt each time.
prog_file=$work/prog/kvRLAClient.ini
"$store_tool" "$work/prog" server kv-host 3790 app "${prog_file}Prompterid-p0" Prompter 1 carol "" >/dev/null ||
  fail "store"
# The open console keeps the program running between the calls.
start_program -Interactive
console=$(wait_window "$title - Console")

call_start auth Newcomer id-n "$prog_file"
registration=$(wait_window "$title - Application Registration")
focus_window "$registration"
xdotool type --delay 20 "dave"
xdotool key Tab
xdotool type --delay 20 "s3cret"
xdotool key alt+y
answer=$(call_result)
[ "$answer" = "0x00000000 dave s3cret" ] || fail "the registered program got \"$answer\""

call_start auth Prompter id-p "$prog_file"
authorization=$(wait_window "$title - Application Authorization")
focus_window "$authorization"
xdotool type --delay 20 "0nce"
xdotool key alt+y
answer=$(call_result)
[ "$answer" = "0x00000000 carol 0nce" ] || fail "the prompted program got \"$answer\""
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
stored=$("$store_tool" "$work/prog" dump | grep -F "Prompterid-p0" | cut -f2-)
[ "$stored" = "$(printf '1\tcarol\t')" ] || fail "stored for the prompted program: \"$stored\""

# 3. A second start with Interactive brings the first one's console forward and ends with 0.
code=0
timeout 30 "$work/prog/KVRLAClient" /interactive >>"$work/app.out" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the second instance ended with $code"
wait_logged "CMainDlg - Console Window exists, bringing up to top."
[ "$(xdotool search --onlyvisible --name "^$title - Console\$" | wc -l)" -eq 1 ] || fail "not one console"
focus_window "$console"
# Closing the console releases the last lock: the program ends by itself.
xdotool key Escape
wait_exit 0

# 4. Initialize on an initialized client only says so.
start_program -Initialize
box=$(wait_window "$title")
focus_window "$box"
xdotool key Return
wait_exit 0

# 5. Interactive without a data file: the setup comes first, and once it is cancelled the
# program ends with 101.
rm -f "$work"/prog/*.krc
start_program -Interactive
setup=$(wait_window "$title - Setup")
focus_window "$setup"
xdotool key Escape
question=$(wait_window "$title")
focus_window "$question"
xdotool key alt+y
wait_exit 101
wait_logged "KVRemoteClient - Client Not Initialized Returned."

# 6. The same start with the setup completed: a caller waiting for it gets the new server, and
# the console follows. Nothing listens on the loopback port, so the check fails and the user
# saves anyway.
start_program -Interactive
setup=$(wait_window "$title - Setup")
call_start target
wait_logged "GetRemoteTargetInfo brought up running setup window." 2
focus_window "$setup"
xdotool type --delay 20 "127.0.0.1"
xdotool key alt+o
question=$(wait_window "$title")
focus_window "$question"
xdotool key alt+y
answer=$(call_result)
[ "$answer" = "0x00000000 127.0.0.1 7075" ] || fail "the call waiting for the setup answered \"$answer\""
console=$(wait_window "$title - Console")
focus_window "$console"
xdotool key Escape
wait_exit 0
echo "end-to-end: passed"
