#!/usr/bin/env bash
# The window under a window manager with a panel (openbox and tint2), on
# screens of two sizes, each an X server of its own: once the page has given
# the window its working form, the window with its frame lies wholly inside
# the work area the panel leaves and is centred on it, and its title is the
# program's name.
#   desktop_window.sh BINARY WORKDIR [SHOTS]
# SHOTS, when given, is a folder that receives each screen's screenshot.
set -uo pipefail
bin=$1 work=$2 shots=${3:-}

if [ -z "${TARVIX_WINDOW_SCREEN:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 0; }
  status=0
  for screen in 1366x768 1280x800; do
    env TARVIX_WINDOW_SCREEN=$screen GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 ${screen}x24" \
      "$0" "$bin" "$work/$screen" "$shots" || status=1
  done
  exit $status
fi
for tool in openbox tint2 xdotool xwininfo xprop import; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (make test installs it)"; exit 1; }
done
screen_w=${TARVIX_WINDOW_SCREEN%x*} screen_h=${TARVIX_WINDOW_SCREEN#*x}

source "$(dirname "$0")/../../lib/desktop_env.sh"
desktop_prepare
helpers=()
stop_helpers() { for p in "${helpers[@]}"; do kill "$p" 2>/dev/null; done; }
fail() {
  import -window root "$work/failed.png" 2>/dev/null
  echo "FAIL at $TARVIX_WINDOW_SCREEN: $* (screenshots in $work)"
  echo "---- program output"
  tail -n 40 "$log"
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  stop_helpers
  exit 1
}
pid=""

# The window manager, then the panel; the work area is the screen less the panel once both run.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
helpers+=($!)
for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
tint2 >"$work/tint2.log" 2>&1 &
helpers+=($!)
area=""
for _ in $(seq 1 100); do
  # One rectangle per desktop; the window opens on the first.
  read -r area_x area_y area_w area_h _ <<<"$(xprop -root _NET_WORKAREA 2>/dev/null | awk -F'= ' '{print $2}' | tr -d ,)"
  [ -n "${area_h:-}" ] && [ "$area_h" -lt "$screen_h" ] && { area="$area_w x $area_h at $area_x,$area_y"; break; }
  sleep 0.1
done
[ -n "$area" ] || fail "the panel left no work area smaller than the screen"

desktop_start
wait_for "interface loaded: tarvix://localhost/" 60 || fail "the page did not load"
wid=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no visible window"

# The window with its frame: x y width height on the root.
outer() {
  local x y w h l r t b
  read -r x y w h <<<"$(xwininfo -id "$wid" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF}
    /Absolute upper-left Y/ {y=$NF} /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}')"
  read -r l r t b <<<"$(xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null | awk -F'= ' '{print $2}' | tr -d ,)"
  [ -n "${b:-}" ] || return 1
  echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}
# The working form: wider than any start size, framed, and no longer moving.
last=""
for _ in $(seq 1 120); do
  now=$(outer)
  read -r _ _ gw _ <<<"$now"
  [ -n "$now" ] && [ "$now" = "$last" ] && [ "${gw:-0}" -ge 1000 ] && break
  last=$now
  sleep 1
done
read -r x y w h <<<"$(outer)"
[ "${w:-0}" -ge 1000 ] || fail "the window did not take its working form"
import -window root "$work/window.png" 2>/dev/null
[ -n "$shots" ] && mkdir -p "$shots" && cp "$work/window.png" "$shots/window-${TARVIX_WINDOW_SCREEN}.png"

what="the window with its frame (${w}x${h} at $x,$y)"
[ "$x" -ge "$area_x" ] && [ "$y" -ge "$area_y" ] && [ $((x + w)) -le $((area_x + area_w)) ] &&
  [ $((y + h)) -le $((area_y + area_h)) ] || fail "$what does not lie in the work area ($area)"
dx=$(((x - area_x) - (area_x + area_w - x - w))) dy=$(((y - area_y) - (area_y + area_h - y - h)))
[ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ] || fail "$what is not centred on the work area ($area)"

title=$(xprop -id "$wid" _NET_WM_NAME 2>/dev/null | awk -F'"' '{print $2}')
[ "$title" = "Tarvix" ] || fail "the window's title is \"$title\", not \"Tarvix\""

kill "$pid"
wait "$pid" 2>/dev/null
stop_helpers
echo "PASS at $TARVIX_WINDOW_SCREEN: window with frame ${w}x${h} at $x,$y in the work area $area, title \"$title\""
