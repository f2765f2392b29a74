#!/usr/bin/env bash
# Desktop smoke test: the real binary in its own X server (Xvfb) against fake services on
# 127.0.0.1. Types an address, presses Enter, waits for the collection, takes a screenshot
# (build dir/smoke.png), exports the grid through the export button and the save dialog, reads the
# workbook back with xlrd and checks its rows, presses Esc and expects exit code 0.
set -euo pipefail
binary=${1:-build/vantorin}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
    echo "smoke: $*" >&2
    exit 1
}

python3 "$here/../tests/smoke/fake_services.py" "$work/requests.log" > "$work/ports" &
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
read -r rank_port link_port < "$work/ports" || true
[ -n "${rank_port:-}" ] && [ -n "${link_port:-}" ] || fail "the fake services never wrote their ports"

# Xvfb picks a free display itself and writes its number once it accepts clients, so the test
# talks to this server and no other.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
display=:$(head -n 1 "$work/display")

export DISPLAY=$display QT_QPA_PLATFORM=xcb
export VANTORIN_RANK_HOST=127.0.0.1:$rank_port VANTORIN_LINK_HOST=127.0.0.1:$link_port
export VANTORIN_COOKIE_FILE=$work/cookies.txt
"$binary" & app=$!

window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^Vantorin by ' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "the window did not appear"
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

# The export button stands at (480, 16) in the window, 96 x 32; its save dialog takes the name.
xdotool mousemove --window "$window" 528 32 click 1
dialog=
for _ in $(seq 100); do
    dialog=$(xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | head -n 1) && [ -n "$dialog" ] && break
    sleep 0.1
done
[ -n "$dialog" ] || fail "the export's save dialog did not appear"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.3
xdotool type --delay 10 "$work/smoke"
xdotool key Return

# The office writes the workbook; it is read back once it is whole, by xlrd (Debian's python3-xlrd,
# hence the system's own python).
book=$work/smoke.xls
read=
for _ in $(seq 300); do
    if [ -s "$book" ] && read=$(/usr/bin/python3 "$here/../tests/export/read_xls.py" "$book" 2>/dev/null); then break; fi
    read=
    sleep 0.1
done
[ -n "$read" ] || fail "the export wrote no readable workbook at $book"
/usr/bin/python3 - "$read" <<'EOF' || fail "the exported grid is not the collected one"
import json
import sys

cells = [[value for _, value in row] for row in json.loads(sys.argv[1])["sheets"][0]["cells"]]
expected = [["序号", "关键字", "排名", "搜索量", "收录量", "网址", "网页标题"]] + [
    [str(n), f"关键字{n}", str(n), str(n * 100), str(n * 1000), f"http://www.example.org/r{n}",
     f"网页标题 {n} &amp; more"]
    for n in range(1, 7)
]
if cells != expected:
    print("smoke: the workbook holds", json.dumps(cells, ensure_ascii=False), file=sys.stderr)
    sys.exit(1)
EOF

sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Escape
code=0
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then kill "$app"; fail "Esc did not end the program"; fi
wait "$app" || code=$?
[ "$links" -eq 6 ] || { cat "$work/requests.log"; fail "expected 6 link requests, saw $links"; }
[ "$code" -eq 0 ] || fail "exit code $code"
echo "smoke: collection of 6 rows done, the exported workbook holds them, exit code 0"
