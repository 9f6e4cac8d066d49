#!/usr/bin/env bash
# The dialogs the window opens, on screens of three sizes, each an X server of
# its own with no window manager (so the work area is the whole screen), and
# on a 1366 x 768 screen whose work area leaves a 27 pixel panel at the top:
# the first run's question (the tour's offer), the file chooser of Ctrl+O and
# the one of Ctrl+S each lie wholly inside the work area, the choosers
# centred on the window, and each closes with Escape.
#   desktop_dialogs.sh BINARY WORKDIR [SHOTS]
# SHOTS, when given, is a folder that receives a screenshot of each screen's
# open chooser.
set -uo pipefail
bin=$1 work=$2 shots=${3:-}

if [ -z "${TARVIX_DIALOG_SCREEN:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 0; }
  status=0
  # SCREEN[:X,Y,WIDTH,HEIGHT of the work area]
  for setup in 1366x768 1280x800 1920x1080 1366x768:0,27,1366,741; do
    screen=${setup%%:*}
    area=${setup#"$screen"}
    # -noreset keeps the work area's root properties once their client has gone.
    env TARVIX_DIALOG_SCREEN=$screen TARVIX_DIALOG_AREA="${area#:}" GSETTINGS_BACKEND=memory \
      xvfb-run -a -s "-noreset -screen 0 ${screen}x24" "$0" "$bin" "$work/$screen${area:+-panel}" "$shots" || status=1
  done
  exit $status
fi
for tool in xdotool xwininfo xprop import python3; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (make test installs it)"; exit 1; }
done
screen_w=${TARVIX_DIALOG_SCREEN%x*} screen_h=${TARVIX_DIALOG_SCREEN#*x}
where="$TARVIX_DIALOG_SCREEN"
if [ -n "${TARVIX_DIALOG_AREA:-}" ]; then
  "$(dirname "$0")/work_area.py" "$TARVIX_DIALOG_AREA" || { echo "FAIL: cannot set the work area"; exit 1; }
  IFS=, read -r area_x area_y area_w area_h <<<"$TARVIX_DIALOG_AREA"
  where+=" with the work area $TARVIX_DIALOG_AREA"
else
  area_x=0 area_y=0 area_w=$screen_w area_h=$screen_h
fi

source "$(dirname "$0")/../../lib/desktop_env.sh"
desktop_prepare
# A first run: the tour's offer is the program's own question dialog. The
# page's web storage, which also marks the offer as made, is kept here too.
echo '{}' >"$XDG_CONFIG_HOME/tarvix/tarvix-settings.json"
export XDG_DATA_HOME="$work/data"
desktop_start
fail() {
  import -window root "$work/failed.png" 2>/dev/null
  echo "FAIL at $where: $* (screenshots in $work)"
  echo "---- program output"
  tail -n 40 "$log"
  kill "$pid" 2>/dev/null
  exit 1
}
wait_for "interface loaded: tarvix://localhost/" 60 || fail "the page did not load"
wid=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no visible window"

geometry() { # window: x y width height on the root
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {if (w) print x, y, w, h}'
}
wait_dialog() { # seconds
  local d
  for _ in $(seq 1 $(($1 * 2))); do
    d=$(dialog) && [ -n "$(geometry "$d")" ] && { sleep 1; echo "$d"; return 0; }
    sleep 0.5
  done
  return 1
}
wait_closed() {
  for _ in $(seq 1 40); do dialog >/dev/null || return 0; sleep 0.5; done
  return 1
}
on_screen() { # what x y w h
  [ "$2" -ge "$area_x" ] && [ "$3" -ge "$area_y" ] && [ $(($2 + $4)) -le $((area_x + area_w)) ] &&
    [ $(($3 + $5)) -le $((area_y + area_h)) ] ||
    fail "$1 (${4}x${5} at $2,$3) does not lie in the work area (${area_w}x${area_h} at $area_x,$area_y)"
}
close_with_escape() { # what dialog
  xdotool windowfocus --sync "$2" 2>/dev/null || true
  xdotool key --clearmodifiers Escape
  wait_closed || fail "Escape did not close $1"
}

d=$(wait_dialog 60) || fail "the first run asked no question"
read -r qx qy qw qh <<<"$(geometry "$d")"
on_screen "the tour's question" "$qx" "$qy" "$qw" "$qh"
close_with_escape "the tour's question" "$d"

# The window's working form: wider than any start size and no longer moving.
last=""
for _ in $(seq 1 120); do
  now=$(geometry "$wid")
  read -r _ _ gw _ <<<"$now"
  [ "$now" = "$last" ] && [ "${gw:-0}" -ge 1000 ] && break
  last=$now
  sleep 1
done
read -r wx wy ww wh <<<"$(geometry "$wid")"
[ "${ww:-0}" -ge 1000 ] || fail "the window did not take its working form"

report=""
for keys in ctrl+o ctrl+s; do
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers "$keys"
  d=$(wait_dialog 30) || fail "$keys opened no dialog"
  title=$(xprop -id "$d" _NET_WM_NAME 2>/dev/null | awk -F'"' '{print $2}')
  read -r x y w h <<<"$(geometry "$d")"
  what="the chooser of $keys (\"$title\")"
  import -window root "$work/$keys.png" 2>/dev/null
  on_screen "$what" "$x" "$y" "$w" "$h"
  cx=$((wx + (ww - w) / 2)) cy=$((wy + (wh - h) / 2))
  [ $((x - cx)) -ge -1 ] && [ $((x - cx)) -le 1 ] && [ $((y - cy)) -ge -1 ] && [ $((y - cy)) -le 1 ] ||
    fail "$what (${w}x${h} at $x,$y) is not centred on the window (${ww}x${wh} at $wx,$wy)"
  if [ "$keys" = ctrl+o ] && [ -n "$shots" ] && [ -z "${TARVIX_DIALOG_AREA:-}" ]; then
    mkdir -p "$shots" && cp "$work/$keys.png" "$shots/file-chooser-${TARVIX_DIALOG_SCREEN}.png"
  fi
  report+=" $keys ${w}x${h} at $x,$y;"
  close_with_escape "$what" "$d"
done
kill "$pid"
wait "$pid" 2>/dev/null
echo "PASS at $where: question ${qw}x${qh} at $qx,$qy;$report window ${ww}x${wh} at $wx,$wy"
