#!/usr/bin/env bash
# The window under a window manager with a panel (openbox and tint2), on
# screens of two sizes, each an X server of its own: once the page has given
# the window its working form, the window with its frame lies wholly inside
# the work area the panel leaves and is centred on it, and its title is the
# program's name. At 1366 x 768 the page's confirmation for unloading a
# source (a source loaded into layer 2 and analysed, then Ctrl+click on the
# layer's glyph) opens the desktop's dialog titled with the program's name,
# modal for the window, and its answer reaches the page: Escape (Cancel)
# keeps the source, Enter (OK) unloads it.
#   desktop_window.sh BINARY WORKDIR [SHOTS]
# SHOTS, when given, is a folder that receives each screen's screenshot.
set -uo pipefail
bin=$1 work=$2 shots=${3:-}

if [ -z "${TARVIX_WINDOW_SCREEN:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 0; }
  status=0
  # -noreset: the first clients (xprop polls) come and go before the window
  # manager connects, and a server that resets as its last client leaves
  # refuses connections meanwhile.
  for screen in 1366x768 1280x800; do
    env TARVIX_WINDOW_SCREEN=$screen GSETTINGS_BACKEND=memory xvfb-run -a -s "-noreset -screen 0 ${screen}x24" \
      "$0" "$bin" "$work/$screen" "$shots" || status=1
  done
  exit $status
fi
for tool in openbox tint2 xdotool xwininfo xprop import convert; do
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
# A busy machine can take tens of seconds to start either; one that ended (it
# could not open the display) is started again, up to three times.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
work_area() { # the first desktop's rectangle, once it is smaller than the screen
  local ax ay aw ah
  read -r ax ay aw ah _ <<<"$(xprop -root _NET_WORKAREA 2>/dev/null | awk -F'= ' '{print $2}' | tr -d ,)"
  [ -n "${ah:-}" ] && [ "$ah" -lt "$screen_h" ] && echo "$ax $ay $aw $ah"
}
start_helper() { # ready-check log command...
  local ready=$1 out=$2 tries p
  shift 2
  for tries in 1 2 3; do
    "$@" >>"$out" 2>&1 &
    p=$!
    helpers+=("$p")
    for _ in $(seq 1 300); do
      $ready >/dev/null && return 0
      kill -0 "$p" 2>/dev/null || break
      sleep 0.1
    done
    $ready >/dev/null && return 0
    kill "$p" 2>/dev/null
  done
  return 1
}
start_helper wm_running "$work/openbox.log" openbox --sm-disable || fail "openbox did not start (see $work/openbox.log)"
start_helper work_area "$work/tint2.log" tint2 || true
area=""
if now_area=$(work_area); then
  read -r area_x area_y area_w area_h <<<"$now_area"
  area="$area_w x $area_h at $area_x,$area_y"
fi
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

wait_dialog() { # seconds
  local d
  for _ in $(seq 1 $(($1 * 2))); do
    d=$(dialog) && { sleep 1; echo "$d"; return 0; }
    sleep 0.5
  done
  return 1
}
wait_closed() {
  for _ in $(seq 1 40); do dialog >/dev/null || return 0; sleep 0.5; done
  return 1
}
# Colours in a box of the window, WxH+X+Y relative to its top left corner.
colours() { # geometry
  local gx gy
  read -r gx gy <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')"
  import -window root "$work/now.png" 2>/dev/null
  local size=${1%%+*} offset=${1#*+}
  convert "$work/now.png" -crop "${size}+$((gx + ${offset%%+*}))+$((gy + ${offset#*+}))" +repage -format %k info:
}
# Polls for up to SECONDS until the colours in the box compare to N as asked (gt, lt).
await_colours() { # geometry gt|lt n seconds
  for _ in $(seq 1 "$4"); do [ "$(colours "$1")" "-$2" "$3" ] && return 0; sleep 1; done
  return 1
}
# Where the page lays out at 1366 x 768 under this window manager (zoomed to 0.76): layer 2's glyph,
# the header's status text, its Create Corpus button and the waveform strip under the map.
glyph="365 564" status=600x20+415+41 create="1205 50" strip=900x24+335+422
unload_source_2() {
  cp "$(dirname "$0")/../../../demo/playback_core.wav" "$work/layer.wav" || fail "no sound file to load"
  [ "$(colours "$strip")" -lt 4 ] || fail "the waveform strip is not empty before a source is loaded"
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool mousemove --window "$wid" $glyph keydown shift click 1 keyup shift
  local d
  d=$(wait_dialog 30) || fail "Shift+click on layer 2's glyph opened no file chooser"
  xdotool windowfocus --sync "$d" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+l && sleep 0.5 && xdotool type --delay 20 "$work/layer.wav" && sleep 0.5 &&
    xdotool key --clearmodifiers Return
  wait_closed || fail "the file chooser did not close"
  await_colours "$status" gt 60 60 || fail "the header does not name the loaded source"
  xdotool mousemove --window "$wid" $create click 1
  await_colours "$strip" gt 60 120 || fail "the analysis drew no waveform"
  # Cancel keeps the source, OK unloads it.
  for key in Escape Return; do
    xdotool mousemove --window "$wid" $glyph keydown ctrl click 1 keyup ctrl
    d=$(wait_dialog 30) || fail "Ctrl+click on layer 2's glyph asked nothing (before $key)"
    asked=$(xprop -id "$d" _NET_WM_NAME 2>/dev/null | awk -F'"' '{print $2}')
    [ "$asked" = "Tarvix" ] || fail "the unload confirmation is titled \"$asked\", not \"Tarvix\""
    import -window root "$work/confirm-$key.png" 2>/dev/null
    xdotool windowfocus --sync "$d" 2>/dev/null || true
    sleep 0.3
    xdotool key --clearmodifiers "$key"
    wait_closed || fail "$key did not close the unload confirmation"
    sleep 1
    if [ "$key" = Escape ]; then
      [ "$(colours "$strip")" -gt 60 ] || fail "Cancel in the unload confirmation unloaded the source"
    else
      await_colours "$strip" lt 4 10 || fail "OK in the unload confirmation left the source loaded"
    fi
  done
  return 0
}

report=""
[ "$TARVIX_WINDOW_SCREEN" = 1366x768 ] && unload_source_2 && report="; unloading source 2 asked in \"$asked\""

kill "$pid"
wait "$pid" 2>/dev/null
stop_helpers
echo "PASS at $TARVIX_WINDOW_SCREEN: window with frame ${w}x${h} at $x,$y in the work area $area, title \"$title\"$report"
