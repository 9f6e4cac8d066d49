#!/usr/bin/env bash
# Help > User Manual… in the real window: the program, started under X with a
# PDF viewer of its own registered as the desktop's default (a script that
# notes what it was asked to open), hands the built manual to the system's
# opener, which starts that viewer with the manual's path.
#   desktop_manual.sh BINARY EXPECTED_PDF WORKDIR
set -uo pipefail
bin=$1 expected=$2 work=$3

if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: no DISPLAY and no xvfb-run"; exit 0; }
  exec env GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
command -v xdotool >/dev/null || { echo "FAIL: xdotool is missing (make test installs it)"; exit 1; }

source "$(dirname "$0")/../lib/desktop_env.sh"
desktop_prepare
fail() { echo "FAIL: $*"; echo "---- program output"; cat "$log"; kill "$pid" 2>/dev/null; exit 1; }

# The viewer: found through XDG_DATA_HOME, chosen for PDF files in mimeapps.list.
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME/applications"
opened="$work/opened.txt"
cat >"$work/viewer.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$opened"
EOF
chmod +x "$work/viewer.sh"
cat >"$XDG_DATA_HOME/applications/tarvix-test-viewer.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Tarvix test viewer
Exec=$work/viewer.sh %f
MimeType=application/pdf;
NoDisplay=true
EOF
printf '[Default Applications]\napplication/pdf=tarvix-test-viewer.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

[ -f "$expected" ] || { echo "FAIL: $expected was not built"; exit 1; }
desktop_start
wait_for "interface loaded: tarvix://localhost/" 40 || fail "the page did not load"
wid=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no visible window"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
# F10 opens the first menu, Left wraps round to Help, Down takes its first item.
xdotool key --clearmodifiers F10
sleep 0.5
xdotool key --clearmodifiers Left
sleep 0.3
xdotool key --clearmodifiers Down Return
for _ in $(seq 1 100); do
  [ -s "$opened" ] && break
  sleep 0.1
done
[ -s "$opened" ] || fail "the viewer was not started (log: $(grep -F 'user manual' "$log"))"
got=$(head -1 "$opened")
[ "$(realpath "$got")" = "$(realpath "$expected")" ] || fail "the viewer was asked to open $got, not $expected"
grep -qF "user manual" "$log" && fail "the program reported a problem with the manual"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill "$pid" 2>/dev/null
echo "PASS (the viewer opened $got)"
