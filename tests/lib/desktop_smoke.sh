#!/usr/bin/env bash
# Desktop smoke test: starts the program under X, waits for the page, checks
# the screenshot shows it, sends a menu accelerator, then quits with Ctrl+Q
# and expects status 0.
#   desktop_smoke.sh BINARY STUB(0|1) PAGE(placeholder|interface) WORKDIR
# With the placeholder page (no interface built) it also checks the page's
# commands, the permission refusal and a menu event.
set -uo pipefail
bin=$1 stub=$2 page=$3 work=$4

if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: no DISPLAY and no xvfb-run"; exit 0; }
  exec env GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$@"
fi
for tool in xdotool import convert; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (make test installs it)"; exit 1; }
done

source "$(dirname "$0")/desktop_env.sh"
desktop_prepare
desktop_start
fail() {
  echo "FAIL: $*"
  # A program that has ended says how (128+N: signal N).
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "the program had ended with status $?"; fi
  echo "---- program output"; cat "$log"; kill "$pid" 2>/dev/null; exit 1
}

wait_for "interface loaded: tarvix://localhost/" 40 || fail "the page did not load"
if [ "$page" = placeholder ]; then
  wait_for "placeholder: ready" 20 || fail "the page did not finish its start-up commands"
  grep -qF "placeholder: version 1.0.26" "$log" || fail "plugin:app|version did not answer"
  grep -qF "placeholder: set_title refused" "$log" || fail "plugin:window|set_title was not refused"
  if [ "$stub" = 1 ]; then
    grep -qF 'placeholder: ping answered {"echo":{"value":7}}' "$log" || fail "the command did not answer"
  fi
fi

wid=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no visible window"
# The page has painted once the area below the menu bar is no longer flat.
colours=0
for _ in $(seq 1 40); do
  sleep 0.5
  import -window "$wid" "$work/screen.png" 2>/dev/null || continue
  colours=$(convert "$work/screen.png" -crop +0+40 +repage -format "%k" info: 2>/dev/null)
  [ "${colours:-0}" -gt 8 ] && break
done
[ "${colours:-0}" -gt 8 ] || fail "the page did not render (screenshot $work/screen.png: $colours colours)"
if [ "$page" = placeholder ]; then
  histogram=$(convert "$work/screen.png" -format %c histogram:info:-)
  grep -qi "#1F6F5C" <<<"$histogram" || fail "the page's colour is not on screen"
fi

xdotool windowfocus --sync "$wid" 2>/dev/null || true
if [ "$page" = placeholder ]; then
  xdotool key --clearmodifiers ctrl+n
  wait_for "placeholder: event new-session true" 10 || fail "Ctrl+N did not send new-session"
fi
quit_and_check() { # how...
  xdotool key --clearmodifiers "$@"
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$* did not end the program"
  wait "$pid"
  rc=$?
  [ "$rc" = 0 ] || fail "exit status $rc after $*"
}
quit_and_check ctrl+q

# Again, choosing "Quit VQM Tarvix" in the application menu: F10 opens the
# first menu, Up wraps to its last item.
desktop_start
wait_for "interface loaded: tarvix://localhost/" 40 || fail "the page did not load the second time"
wid=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no visible window the second time"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --clearmodifiers F10
sleep 0.5
quit_and_check Up Return
echo "PASS (screenshot $work/screen.png, $colours colours)"
