#!/usr/bin/env bash
# Screenshots of the real window in a real X server (Xvfb, no window manager) with the CJK font
# installed: the whole screen as the program starts (screen.png), the window alone (window.png),
# and the window with the pointer over the link (link-hover.png). No collection is started, and
# both service hosts point at a closed port on 127.0.0.1, so nothing leaves the machine.
# Usage: scripts/screenshot.sh [binary] [output folder]   (defaults: build/vantorin, its folder)
set -euo pipefail
binary=${1:-build/vantorin}
out=${2:-$(dirname "$binary")}
mkdir -p "$out"
work=$(mktemp -d)
xvfb=
app=
cleanup() {
    if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "screenshot: $*" >&2
    exit 1
}
# shellcheck source-path=SCRIPTDIR source=lib/xserver.sh
. "$(dirname "$0")/lib/xserver.sh"

start_xvfb
export VANTORIN_RANK_HOST=127.0.0.1:9 VANTORIN_LINK_HOST=127.0.0.1:9 VANTORIN_COOKIE_FILE=$work/cookies.txt
"$binary" &
app=$!

window=$(find_window '^Vantorin by ' "the window")
sleep 0.5
import -display "$display" -window root "$out/screen.png"
import -display "$display" -window "$window" "$out/window.png"

# The link sits at (696, 24) in the window, 112 x 16.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 750)) $((Y + 32))
sleep 0.3
import -display "$display" -window "$window" "$out/link-hover.png"

echo "screenshot: $out/screen.png $out/window.png $out/link-hover.png (window ${WIDTH}x${HEIGHT} at $X,$Y)"
