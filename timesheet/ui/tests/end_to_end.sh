#!/usr/bin/env bash
# The real `timesheet` program on a virtual X display, driven through X as a user drives it
# (xdotool): the first run chooses a name, the second fills the grid and submits it with an
# impatient double press, and the stand-in's journal must hold each entry exactly once.
#
#   end_to_end.sh TIMESHEET KVREGSVR KVFC1.so kvxmlrp.so DEMO_FOLDER
set -euo pipefail

program=$1 regsvr=$2 kvfc1=$3 processor=$4 demo=$5

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing (scripts/packages/timesheet.txt installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/timesheet-e2e.XXXXXX")
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ] && command -v import >/dev/null; then
    import -window root "$PWD/timesheet-e2e-failure.png" 2>/dev/null &&
      echo "screen saved in $PWD/timesheet-e2e-failure.png" >&2 || true
  fi
  [ -f "$work/prog/timesheet.log" ] && sed 's/^/log: /' "$work/prog/timesheet.log" >&2
  [ -f "$work/app.out" ] && sed 's/^/program: /' "$work/app.out" >&2
  exit 1
}

# A private registry and a fresh copy of the demo company with its journal.
export KVCOM_REGISTRY=$work/registry
mkdir -p "$work/company" "$work/prog"
cp "$demo/company.xml" "$work/company/company.xml"
printf '[Company]\r\nFile=company.xml\r\n[Journal]\r\nFile=journal.txt\r\n' >"$work/company/settings.ini"
export KVXMLRP_STANDIN_SETTINGS=$work/company/settings.ini
journal=$work/company/journal.txt
"$regsvr" "$kvfc1" "$processor" || fail "registration"

# The program reads settings.ini beside its own file: a copy of it gets a folder of its own.
cp "$program" "$work/prog/timesheet"
settings() {
  printf '[KV File Location]\r\nnamepath=\r\n[Log File]\r\nfile=timesheet.log\r\n[User]\r\nName=%s\r\n[Other]\r\novertime=40\r\npayperiod=2\r\n' \
    "$1" >"$work/prog/settings.ini"
}

# A display of our own (the server picks a free number), and the program's windows on it.
. "$(dirname "$0")/../../../scripts/x_session.sh"
start_xvfb

# Under the sanitizers: Qt's libraries keep no frame pointers, so only a full unwind shows the
# leak check that what the session-bus thread leaves at exit is Qt's own (see the program's
# suppressions). A build without the sanitizers ignores this.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

start_program() {
  # A desktop in German: typed dates, day names and numbers stay as the program writes them.
  LC_ALL=de_DE.UTF-8 "$work/prog/timesheet" >"$work/app.out" 2>&1 &
  app_pid=$!
}

count_requests() {
  [ -f "$journal" ] || { echo 0; return; }
  grep -c '^@call ProcessRequest$' "$journal" || true
}

# ---- first run: the name choice ----
settings ""
start_program
choice=$(wait_window "Please select your name")
focus_window "$choice"
# The name box has the focus: the first name of the list, then OK (the default button).
xdotool key --delay 50 Down Return
done_box=$(wait_window "Data Entry Complete")
focus_window "$done_box"
xdotool key Return
wait_exit 0
grep -q $'^Name=Smith, John\r$' "$work/prog/settings.ini" || fail "the chosen name is not stored: $(cat "$work/prog/settings.ini")"

# ---- normal run: fill the grid and submit ----
start_program
main=$(wait_window "TimeSheet v1.0")
focus_window "$main"
# The week-ending box has the focus: its first entry, the last Sunday.
xdotool key Down
today_dow=$(date +%u)
week_end=$(date -d "-$today_dow days" +%F)
monday1=$(date -d "$week_end -13 days" +%F)
friday1=$(date -d "$week_end -9 days" +%F)
monday2=$(date -d "$week_end -6 days" +%F)
tuesday2=$(date -d "$week_end -5 days" +%F)

tab() { xdotool key --delay 5 --repeat "$1" Tab; }
type_text() { xdotool type --delay 20 "$1"; }
# Week 1, row 0: 9 hours Monday to Friday; row 1: a vacation day.
tab 1
type_text "Adams:Kitchen"
for _ in 1 2 3 4 5; do
  tab 1
  type_text "9"
done
tab 3
type_text "Vacation"
tab 1
type_text "8"
# Week 2, row 0 (6 more boxes of row 1 and six rows of eight controls lie between).
tab 55
type_text "Bob's Diner:Patio & Deck"
tab 1
type_text "7.33"
tab 1
type_text ".5"
# On to Submit (the rest of row 0 and seven rows of week 2), pressed twice in a row: the
# second press queues up while the first submission runs and must not send again.
tab 62
before=$(count_requests)
xdotool key --delay 1 space space

expected=9
for _ in $(seq 300); do
  [ $(($(count_requests) - before)) -ge $expected ] && break
  sleep 0.1
done
sleep 2
sent=$(($(count_requests) - before))
[ "$sent" -eq "$expected" ] || fail "$sent documents reached the request processor, not $expected"

# The documents, in order: week 1 row by row with Friday split at 40 hours, then week 2.
docs=$work/documents.txt
# One line per time-entry document: date, job, duration, payroll item.
python3 - "$journal" >"$docs" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
pos, out = 0, []
while pos < len(data):
    end = data.index(b'\n', pos); head = data[pos:end].decode(); pos = end + 1
    fields = {}
    while True:
        end = data.index(b'\n', pos); line = data[pos:end].decode(); pos = end + 1
        if line == '@end':
            break
        name, count = line.rsplit(' ', 1)
        fields[name] = data[pos:pos + int(count)].decode(); pos += int(count) + 1
    request = fields.get('request', '')
    if head == '@call ProcessRequest' and '<TimeTrackingAddRq' in request:
        get = lambda pattern: re.search(pattern, request, re.S).group(1)
        out.append(' | '.join([get(r'<TxnDate>(.*?)</TxnDate>'),
                               get(r'<CustomerRef>\s*<FullName>(.*?)</FullName>'),
                               get(r'<Duration>(.*?)</Duration>'),
                               get(r'<PayrollItemWageRef>\s*<FullName>(.*?)</FullName>')]))
print('\n'.join(out))
PY
expect_doc() {
  local line
  line=$(sed -n "$1p" "$docs")
  [ "$line" = "$2" ] || fail "document $1 is \"$line\", not \"$2\""
}
expect_doc 1 "$monday1 | Adams:Kitchen | PT9H | Hourly Regular Rate"
expect_doc 5 "$friday1 | Adams:Kitchen | PT4H | Hourly Regular Rate"
expect_doc 6 "$friday1 | Adams:Kitchen | PT5H | Overtime Hourly Rate"
expect_doc 7 "$monday1 | Vacation | PT8H | Vacation"
expect_doc 8 "$monday2 | Bob&apos;s Diner:Patio &amp; Deck | PT7H19.8M | Hourly Regular Rate"
expect_doc 9 "$tuesday2 | Bob&apos;s Diner:Patio &amp; Deck | PT0H30M | Hourly Regular Rate"
[ "$(wc -l <"$docs")" -eq "$expected" ] || fail "the journal holds $(wc -l <"$docs") time entries, not $expected"
grep -q 'statusSeverity="Error"' "$journal" && fail "the stand-in refused an entry"
xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 && fail "an error box is open"

command -v import >/dev/null && import -window "$main" "$PWD/timesheet-e2e.png" 2>/dev/null || true

# ---- File, Exit ----
focus_window "$main"
xdotool mousemove --window "$main" 20 12 click 1
sleep 0.5
xdotool key --delay 100 Down Return
wait_exit 0

log=$work/prog/timesheet.log
grep -q ' - Connected to Kelvara'$'\r''$' "$log" || fail "no connect line in the log"
grep -q ' - Disconnected from Kelvara'$'\r''$' "$log" || fail "no disconnect line in the log"
echo "timesheet end-to-end: passed"
