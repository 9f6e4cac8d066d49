# Shared by the desktop tests: a private configuration and runtime folder
# under WORK, the program started in the background with its output in
# $log, and a wait on that output. Sourced; the caller sets `bin` and `work`
# and defines `fail`.

# Fresh folders under $work; the onboarding tour counts as seen: its first-run
# offer is a modal dialog that would take the keys and clicks the tests send.
desktop_prepare() {
  rm -rf "$work" && mkdir -p "$work"
  export GSETTINGS_BACKEND=memory XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
  export XDG_RUNTIME_DIR="$work/runtime" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1
  mkdir -p "$XDG_CONFIG_HOME/tarvix" && echo '{"onboardingTourSeen": true}' >"$XDG_CONFIG_HOME/tarvix/tarvix-settings.json"
  log="$work/out.log"
}

# Starts the program; its process id is $pid.
desktop_start() {
  "$bin" >"$log" 2>&1 &
  pid=$!
}

# Succeeds once PATTERN is in the program's output, within SECONDS; fails
# early if the program has ended.
wait_for() { # pattern seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    grep -qF -- "$1" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The visible window the program opened for its main window $wid (WM_TRANSIENT_FOR), if any.
dialog() {
  local d
  for d in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$d" = "$wid" ] && continue
    xprop -id "$d" WM_TRANSIENT_FOR 2>/dev/null | grep -qi "# $(printf '0x%x' "$wid")\$" && { echo "$d"; return 0; }
  done
  return 1
}
