# shellcheck shell=bash disable=SC2034,SC2154 # variables shared with the script that sources it
# What the scripts that drive the real binary share, sourced by them. The caller sets `work` (a
# folder of its own) and defines fail (message), which ends the script.

# Starts an X server of its own (Xvfb) and points the program at it: sets `xvfb` (its process) and
# `display`, and exports DISPLAY and QT_QPA_PLATFORM. Xvfb picks a free display itself and writes
# its number once it accepts clients, so the script talks to this server and no other.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.05; done
    [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    display=:$(head -n 1 "$work/display")
    export DISPLAY=$display QT_QPA_PLATFORM=xcb
}

# Starts the fake rank and link services on 127.0.0.1, which log each request's path to
# $work/requests.log, and points the program's host settings at them.
start_fake_services() {
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    python3 "$here/tests/smoke/fake_services.py" "$work/requests.log" > "$work/ports" &
    for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
    read -r rank_port link_port < "$work/ports" || true
    [ -n "${rank_port:-}" ] && [ -n "${link_port:-}" ] || fail "the fake services never wrote their ports"
    export VANTORIN_RANK_HOST=127.0.0.1:$rank_port VANTORIN_LINK_HOST=127.0.0.1:$link_port
}

find_window() { # name pattern, what it is: waits for a visible window with that name and prints it
    local window=
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "$2 did not appear"
    echo "$window"
}

# Types an address into the focused edit box, presses Enter and waits for the request of the fake
# rank service's empty third page; sets `links` to the link requests the collection made.
collect() { # address
    : > "$work/requests.log"
    xdotool key ctrl+a BackSpace
    xdotool type --delay 20 "$1"
    xdotool key Return
    for _ in $(seq 150); do
        grep -q "^/baidu/$1/1/3/\$" "$work/requests.log" 2>/dev/null && break
        sleep 0.1
    done
    sleep 0.5
    links=$(grep -c '^/tool/baidu_link_url_jiemi/' "$work/requests.log" || true)
}

wait_exit() { # pid, seconds: sets `code` to the program's exit code; a failure when it still runs
    local pid=$1
    for _ in $(seq $(($2 * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "the program did not end"; }
    code=0
    wait "$pid" || code=$?
}
