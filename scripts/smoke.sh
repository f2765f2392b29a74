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
# shellcheck source-path=SCRIPTDIR source=lib/xserver.sh
. "$here/lib/xserver.sh"

start_fake_services
start_xvfb
export VANTORIN_COOKIE_FILE=$work/cookies.txt
"$binary" & app=$!

window=$(find_window '^Vantorin by ' "the window")
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
# Two pages of three rows, the empty third page, and a link request per row.
collect www.smoke-test.cn
import -display "$display" -window root "$(dirname "$binary")/smoke.png" 2>/dev/null || true

# The export button stands at (480, 16) in the window, 96 x 32; its save dialog takes the name.
xdotool mousemove --window "$window" 528 32 click 1
dialog=$(find_window '^Save As$' "the export's save dialog")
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

cells = [[cell[1] for cell in row] for row in json.loads(sys.argv[1])["sheets"][0]["cells"]]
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
wait_exit "$app" 5
[ "$links" -eq 6 ] || { cat "$work/requests.log"; fail "expected 6 link requests, saw $links"; }
[ "$code" -eq 0 ] || fail "exit code $code"
echo "smoke: collection of 6 rows done, the exported workbook holds them, exit code 0"
