#!/usr/bin/env bash
# Closing the postcards drawer with a quick click on its close button, in the
# real window at 1440 x 925 (the interface's minimum size and the menu bar):
# afterwards the map's lower right corner, where the button was, shows the map
# as it was before the drawer opened, with no tooltip or other window over it.
#   desktop_drawer_close.sh BINARY WORKDIR
set -uo pipefail
bin=$1 work=$2

# An X server of its own: the test reads the screen's pixels, which another
# test's window on a shared display would cover. The screen holds the start
# size, so the page is not zoomed to fit a smaller one.
if [ -z "${TARVIX_OWN_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 0; }
  exec env TARVIX_OWN_DISPLAY=1 GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
for tool in xdotool xwininfo import convert compare; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (make test installs it)"; exit 1; }
done

source "$(dirname "$0")/desktop_env.sh"
desktop_prepare
desktop_start
fail() { echo "FAIL: $* (screenshots in $work)"; echo "---- program output"; tail -n 40 "$log"; kill "$pid" 2>/dev/null; exit 1; }
wait_for "interface loaded: tarvix://localhost/" 40 || fail "the page did not load"
wid=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no visible window"

# Viewable top-level windows other than the main one (tooltips, menus).
popups() {
  xwininfo -root -children | awk '/^ +0x/ {print $1}' | while read -r w; do
    [ "$((w))" = "$((wid))" ] && continue
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && xwininfo -id "$w" | awk '/-geometry/ {print $2}'
  done
}
shot() { import -window root "$work/$1.png" 2>/dev/null; }
# Differing pixels of two screenshots inside WxH+X+Y.
differ() {
  convert "$work/$1.png" -crop "$3" +repage "$work/a.png" && convert "$work/$2.png" -crop "$3" +repage "$work/b.png" &&
    compare -metric AE -fuzz 6% "$work/a.png" "$work/b.png" null: 2>&1 | cut -d' ' -f1
}

# At this size the map ends at about (1427, 523) and the drawer, when open,
# fills the band above the transport panel; its close button sits at its right
# end and the panel's POSTCARDS button below.
corner=180x70+1245+452 drawer=800x110+380+460 postcards="1080 615" close="1396 469"

# Waits until the page has painted and stopped changing; its last screenshot is before.png.
settle() {
  shot before
  for _ in $(seq 1 60); do
    sleep 1
    mv "$work/before.png" "$work/earlier.png" && shot before
    [ "$(convert "$work/before.png" -crop +0+40 +repage -format %k info:)" -gt 8 ] &&
      [ "$(differ earlier before 1440x900+0+0)" = 0 ] && return 0
  done
  fail "the page did not settle"
}
# Start-up sizes the window to 1678 x 971 first.
settle
xdotool windowmove --sync "$wid" 0 0 windowsize --sync "$wid" 1440 925
# A busy machine can hold the old frame for seconds after the resize, with the
# band under the menu bar left blank (light): wait for the page's dark header
# there, and only then for the page to settle.
for _ in $(seq 1 60); do
  shot resized
  [ "$(convert "$work/resized.png" -crop 1440x30+0+35 +repage -format '%[fx:mean<0.5]' info:)" = 1 ] && break
  sleep 1
done
settle
# Polls for up to 30 s until the drawer's band of NAME.png differs from before.png by more (gt) or
# less (lt) than N pixels.
await_drawer() { # name gt|lt n
  for _ in $(seq 1 60); do
    shot "$1"
    [ "$(differ before "$1" "$drawer")" "-$2" "$3" ] && return 0
    sleep 0.5
  done
  return 1
}
# shellcheck disable=SC2086
xdotool mousemove --sync $postcards click 1
await_drawer open gt 20000 || fail "the drawer did not open (layout moved? POSTCARDS at $postcards)"
sleep 1
# shellcheck disable=SC2086
xdotool mousemove --sync $close click 1
await_drawer closed lt 2000 || fail "the drawer did not close (layout moved? close button at $close)"
# A tooltip would show a moment after the click.
sleep 3
shot closed
changed=$(differ before closed "$corner")
left=$(popups)
[ "$changed" -lt 200 ] ||
  fail "$changed pixels of the map's corner ($corner) differ from the map before the drawer opened; windows over it: ${left:-none}"
[ -z "$left" ] || fail "after the drawer closed, a window stays over the map: $left"
kill "$pid"
wait "$pid" 2>/dev/null
echo "PASS (corner $corner: $changed pixels differ)"
