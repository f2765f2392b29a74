#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plainly, once under
# AddressSanitizer (leak checks on) + UndefinedBehaviorSanitizer, and the threaded tests with the
# race canary under ThreadSanitizer; then the desktop smoke test of the real binary under Xvfb.
# Each build is a preset of CMakePresets.json (plain, asan, tsan): `cmake --preset asan`,
# `cmake --build --preset asan` and `ctest --preset asan` run one of them by hand. The test
# programs carry their sanitizer options and suppressions themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

run() { # preset
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j"$jobs"
    ctest --preset "$1" -j"$jobs"
}

echo "== plain build"
run plain

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
run asan

echo "== ThreadSanitizer (threaded tests and the race canary)"
run tsan

echo "== export smoke test (the real binary with and without LibreOffice)"
scripts/export-smoke.sh build-test/vantorin

if [ -x scripts/smoke.sh ]; then
    echo "== desktop smoke test"
    scripts/smoke.sh build-test/vantorin
fi
