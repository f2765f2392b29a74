#!/usr/bin/env bash
# The export as the real binary runs it, in a real X server (Xvfb) against fake services on
# 127.0.0.1:
# - the binary links no LibreOffice library;
# - without LibreOffice (its installation folder hidden under an empty tmpfs in a private mount
#   namespace, which needs root), the program starts, a collection fills the grid and an export
#   writes no file; Esc then ends it with exit code 0;
# - a SIGTERM that comes during an export ends the program once the export is done: the file is
#   stored, the exit code is 0 and no office folder or pipe is left.
set -euo pipefail
binary=$(realpath "${1:-build/vantorin}")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "export smoke: $*" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR source=lib/xserver.sh
. "$here/scripts/lib/xserver.sh"

libraries=$(ldd "$binary") || fail "ldd could not read $binary"
if grep -i 'uno' <<< "$libraries"; then fail "the binary links LibreOffice's UNO libraries"; fi

start_fake_services
start_xvfb
export VANTORIN_COOKIE_FILE=$work/cookies.txt XDG_RUNTIME_DIR=$work/runtime XDG_CACHE_HOME=$work/cache
mkdir -m 0700 "$work/runtime"

main_window() { find_window '^Vantorin by ' "the window"; }

collect_six() { # address: collects it and expects the six rows of the fake services
    collect "$1"
    [ "$links" -eq 6 ] || fail "expected 6 rows, saw $links link requests"
}

export_to() { # from the edit box: Tab to the export button, press it, and answer the dialog
    xdotool key Tab Tab space
    find_window '^Save As$' "the save dialog" >/dev/null
    sleep 0.3
    xdotool type --delay 10 "$1"
    xdotool key Return
}

echo "-- without LibreOffice"
if [ "$(id -u)" -ne 0 ]; then
    echo "export smoke: SKIPPED the run without LibreOffice: hiding its folder in a private mount namespace needs root"
else
    mkdir -p "$work/none"
    unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs /usr/lib/libreoffice && exec "$0"' "$binary" &
    app=$!
    window=$(main_window)
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    collect_six www.no-office.cn
    export_to "$work/none/out.xls"
    sleep 1
    kill -0 "$app" 2>/dev/null || fail "the program ended at the export"
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key Escape
    wait_exit "$app" 10
    [ "$code" -eq 0 ] || fail "exit code $code without LibreOffice"
    [ -z "$(ls -A "$work/none")" ] || fail "an export without LibreOffice wrote $(ls -A "$work/none")"
    echo "export smoke: without LibreOffice the program ran, collected 6 rows and exported nothing"
fi

echo "-- SIGTERM during an export"
mkdir -p "$work/term/tmp"
cat > "$work/term/soffice" <<EOF
#!/bin/sh
kill -TERM \$PPID
exec /usr/lib/libreoffice/program/soffice.bin "\$@"
EOF
chmod +x "$work/term/soffice"
TMPDIR=$work/term/tmp VANTORIN_SOFFICE=$work/term/soffice "$binary" &
app=$!
window=$(main_window)
xdotool windowfocus --sync "$window" 2>/dev/null || true
collect_six www.signal.cn
export_to "$work/term/out.xls"
wait_exit "$app" 60
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
[ -f "$work/term/out.xls" ] || fail "the export under way at SIGTERM stored no file"
/usr/bin/python3 "$here/tests/export/read_xls.py" "$work/term/out.xls" | grep -q '关键字6\|\\u5173\\u952e\\u5b576' ||
    fail "the stored file lacks the collected rows"
[ -z "$(ls -A "$work/term/tmp")" ] || fail "left in TMPDIR: $(ls -A "$work/term/tmp")"
if ls /tmp | grep -q "^OSL_PIPE_$(id -u)_vantorin_${app}_"; then fail "an office pipe was left in /tmp"; fi
echo "export smoke: SIGTERM during an export ended the program after it stored the file, nothing left"
