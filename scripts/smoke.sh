#!/usr/bin/env bash
# Desktop smoke test: the real binary in a real X server (Xvfb) against fake services on
# 127.0.0.1. Types an address, presses Enter, waits for the collection, takes a screenshot
# (build dir/smoke.png), presses Esc and expects exit code 0.
set -euo pipefail
binary=${1:-build/vantorin}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

python3 "$(dirname "$0")/../tests/smoke/fake_services.py" "$work/requests.log" > "$work/ports" &
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
read -r rank_port link_port < "$work/ports"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.05; done

export DISPLAY=$display QT_QPA_PLATFORM=xcb
export VANTORIN_RANK_HOST=127.0.0.1:$rank_port VANTORIN_LINK_HOST=127.0.0.1:$link_port
export VANTORIN_COOKIE_FILE=$work/cookies.txt
"$binary" & app=$!

window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^Vantorin by ' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "smoke: the window did not appear"; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key ctrl+a BackSpace
xdotool type --delay 20 'www.smoke-test.cn'
xdotool key Return

# Two pages of three rows, the empty third page, and a link request per row.
for _ in $(seq 100); do
    grep -q '^/baidu/www.smoke-test.cn/1/3/$' "$work/requests.log" 2>/dev/null && break
    sleep 0.1
done
sleep 0.5
links=$(grep -c '^/tool/baidu_link_url_jiemi/' "$work/requests.log" || true)
import -display "$display" -window root "$(dirname "$binary")/smoke.png" 2>/dev/null || true
xdotool key Escape

code=0
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "smoke: Esc did not end the program"; kill "$app"; exit 1; fi
wait "$app" || code=$?
[ "$links" -eq 6 ] || { echo "smoke: expected 6 link requests, saw $links"; cat "$work/requests.log"; exit 1; }
[ "$code" -eq 0 ] || { echo "smoke: exit code $code"; exit 1; }
echo "smoke: collection of 6 rows done, exit code 0"
