#!/usr/bin/env bash
# The benchmarks that need a real X server, under Xvfb: the real binary's collection against a
# replay of its requests, the UI thread's longest stall during a 20,000-row collection, and the
# grid reset. Each program's figure is its last line; this script prints the three again at its end.
# Usage: bench/xvfb_bench.sh [build dir, default build-test]
set -euo pipefail
build=${1:-build-test}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "xvfb bench: $*" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR source=../scripts/lib/xserver.sh
. "$(dirname "$0")/../scripts/lib/xserver.sh"
start_xvfb

"$build/bench/binary_collect_bench" "$build/vantorin" | tee "$work/binary"
"$build/bench/collect_bench" --stall | tee "$work/stall"
"$build/bench/grid_reset_bench" | tee "$work/reset"
echo "== under Xvfb"
tail -n 1 "$work/binary" "$work/stall" "$work/reset" | grep -v '^==>' | grep -v '^$'
