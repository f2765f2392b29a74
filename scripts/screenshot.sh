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

# Xvfb picks a free display itself and writes its number once it accepts clients, so the shots
# are taken of this server and no other.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.05; done
if [ ! -s "$work/display" ]; then
    cat "$work/xvfb.log" >&2
    echo "screenshot: Xvfb did not start" >&2
    exit 1
fi
display=:$(head -n 1 "$work/display")

export DISPLAY=$display QT_QPA_PLATFORM=xcb
export VANTORIN_RANK_HOST=127.0.0.1:9 VANTORIN_LINK_HOST=127.0.0.1:9 VANTORIN_COOKIE_FILE=$work/cookies.txt
"$binary" &
app=$!

window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^Vantorin by ' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 0.5
import -display "$display" -window root "$out/screen.png"
import -display "$display" -window "$window" "$out/window.png"

# The link sits at (696, 24) in the window, 112 x 16.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 750)) $((Y + 32))
sleep 0.3
import -display "$display" -window "$window" "$out/link-hover.png"

echo "screenshot: $out/screen.png $out/window.png $out/link-hover.png (window ${WIDTH}x${HEIGHT} at $X,$Y)"
