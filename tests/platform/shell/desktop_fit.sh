#!/usr/bin/env bash
# The window on screens of three sizes, each an X server of its own with no
# window manager (so the work area is the whole screen): the window lies
# wholly on the screen, the page's layout ends inside it with its own margin
# below and right of the transport panel, and the View menu's Zoom In grows
# the page while Reset Zoom brings back the fitted one. A screen that holds
# the start size keeps the web view at exactly 1678 x 946.
#   desktop_fit.sh BINARY WORKDIR [SHOTS]
# SHOTS, when given, is a folder that receives each screen's screenshot.
set -uo pipefail
bin=$1 work=$2 shots=${3:-}

if [ -z "${TARVIX_FIT_SCREEN:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 0; }
  status=0
  for screen in 1366x768 1280x800 1920x1080; do
    env TARVIX_FIT_SCREEN=$screen GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 ${screen}x24" \
      "$0" "$bin" "$work/$screen" "$shots" || status=1
  done
  exit $status
fi
for tool in xdotool xwininfo import convert compare; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (make test installs it)"; exit 1; }
done
screen_w=${TARVIX_FIT_SCREEN%x*} screen_h=${TARVIX_FIT_SCREEN#*x}

source "$(dirname "$0")/../../lib/desktop_env.sh"
desktop_prepare
desktop_start
fail() { echo "FAIL at $TARVIX_FIT_SCREEN: $* (screenshots in $work)"; echo "---- program output"; tail -n 40 "$log"; kill "$pid" 2>/dev/null; exit 1; }
wait_for "interface loaded: tarvix://localhost/" 40 || fail "the page did not load"
wid=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no visible window"

shot() { import -window root "$work/$1.png" 2>/dev/null; }
geometry() { # x y width height of the window on the root
  xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
# Waits until the page has given the window its working form (wider than any 1x1 start), the window
# keeps its place and size, and the page below the menu bar has painted and stopped changing; the
# last screenshot is before.png. A busy machine can take minutes over the page's start-up.
settle() {
  local last="" now gx gy gw gh
  shot before
  for _ in $(seq 1 180); do
    sleep 1
    now=$(geometry)
    read -r gx gy gw gh <<<"$now"
    mv "$work/before.png" "$work/earlier.png" && shot before
    if [ "$now" = "$last" ] && [ "$gw" -ge 1000 ] &&
      [ "$(convert "$work/before.png" -crop "${gw}x$((gh - 40))+${gx}+$((gy + 40))" +repage -format %k info:)" -gt 8 ] &&
      [ "$(compare -metric AE -fuzz 3% "$work/earlier.png" "$work/before.png" null: 2>&1 | cut -d' ' -f1)" = 0 ]; then
      return 0
    fi
    last=$now
  done
  fail "the window did not settle"
}

# Pixels of a one-pixel line of NAME.png, as "offset r g b" per pixel, from the end the crop names.
line() { # name geometry
  convert "$work/$1.png" -crop "$2" +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 {print ($1 > $2 ? $1 : $2), $3, $4, $5}'
}
# How far from the end of a line the first pixel that is not the page's #222 lies.
edge_from_end() { # name geometry
  line "$1" "$2" | sort -n -r -k1,1 |
    awk 'function d(v) {return v > 34 ? v - 34 : 34 - v} {if (d($2) > 4 || d($3) > 4 || d($4) > 4) {print n; exit} n++}
      END {if (NR == n) print n}'
}

settle
read -r x y w h <<<"$(geometry)"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$screen_w" ] && [ $((y + h)) -le "$screen_h" ] ||
  fail "the window (${w}x${h} at $x,$y) does not lie on the ${screen_w}x${screen_h} screen"
# The web view begins at the first row below the light menu bar.
top=$(line before "1x${h}+$((x + w / 2))+$y" | sort -n -k1,1 | awk '$2 < 80 && $3 < 80 && $4 < 80 {print $1; exit}')
[ -n "$top" ] && [ "$top" -gt 10 ] && [ "$top" -lt 60 ] || fail "no menu bar above the page (its first dark row: ${top:-none})"
view_w=$w view_h=$((h - top))

# The page ends with its own margin (0.75rem) below and right of the transport panel: had the layout
# run past the web view, the panel would reach the window's edge.
bottom=$(edge_from_end before "1x${view_h}+$((x + w * 3 / 5))+$((y + top))")
right=$(edge_from_end before "${w}x1+${x}+$((y + h - 60))")
margins() { [ "$1" -ge 3 ] && [ "$1" -le 14 ] && [ "$2" -ge 3 ] && [ "$2" -le 14 ]; }
margins "$bottom" "$right" ||
  fail "the transport panel ends $bottom px above the window's bottom and $right px left of its right edge"

if [ "$screen_w" -ge 1678 ] && [ "$screen_h" -ge $((946 + top)) ]; then
  [ "$view_w" = 1678 ] && [ "$view_h" = 946 ] || fail "the web view is ${view_w}x${view_h}, not 1678x946"
  grep -q "the page is zoomed" "$log" && fail "a screen that holds the window zoomed the page"
else
  grep -q "the page is zoomed to" "$log" || fail "the page was not zoomed to fit"
fi
[ -n "$shots" ] && mkdir -p "$shots" && cp "$work/before.png" "$shots/window-fit-${TARVIX_FIT_SCREEN}.png"

# Zoom In changes the page; Reset Zoom brings back the fitted one. Measured by the transport panel's
# height in a column just inside its right edge, from the window's bottom up to the gap above it.
panel_height() { # name
  line "$1" "1x${view_h}+$((x + w - 14))+$((y + top))" | sort -n -r -k1,1 |
    awk 'function d(v) {return v > 34 ? v - 34 : 34 - v}
      {page = d($2) <= 4 && d($3) <= 4 && d($4) <= 4; if (!page) {inside = 1; n++} else if (inside) exit}
      END {print n + 0}'
}
fitted=$(panel_height before)
[ "$fitted" -gt 200 ] || fail "no transport panel found at the window's right edge ($fitted px)"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+equal
settle
zoomed=$(panel_height before)
[ "$zoomed" -ge $((fitted + 10)) ] || fail "Zoom In left the transport panel $zoomed px high (fitted: $fitted)"
xdotool key --clearmodifiers ctrl+0
settle
reset=$(panel_height before)
[ "$reset" -ge $((fitted - 1)) ] && [ "$reset" -le $((fitted + 1)) ] ||
  fail "after Reset Zoom the transport panel is $reset px high, fitted it was $fitted"
[ "$(geometry)" = "$x $y $w $h" ] || fail "the zoom moved or resized the window"
kill "$pid"
wait "$pid" 2>/dev/null
echo "PASS at $TARVIX_FIT_SCREEN: window ${w}x${h} at $x,$y, web view ${view_w}x${view_h}, margins $bottom/$right, transport panel fitted/zoomed/reset $fitted/$zoomed/$reset px high"
