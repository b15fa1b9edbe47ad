# Shared by the programs' end-to-end runs and demos (sourced, not run): a virtual X display of
# our own and the windows of the program on it. The sourcing script defines fail() and keeps
# the program's process id in app_pid; $work is its scratch folder.

# Starts Xvfb on a free display number and exports DISPLAY; sets xvfb_pid.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# The id of the visible window whose title is exactly $1, waiting up to 60 s for it.
wait_window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  fail "no window \"$1\""
}

# Gives the keyboard to a window (there is no window manager to do it).
focus_window() {
  xdotool windowfocus --sync "$1"
  sleep 0.3
}

# Waits up to 30 s for the program to end, and fails unless it ended with code $1.
wait_exit() {
  local code
  for _ in $(seq 300); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      code=0
      wait "$app_pid" || code=$?
      app_pid=""
      [ "$code" -eq "$1" ] || fail "the program ended with $code, not $1"
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end"
}
