#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plainly, once under
# AddressSanitizer (leak checks on) + UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer;
# then the desktop smoke test of the real binary under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
root=$PWD

build() { # dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S . -B "$dir" -DVANTORIN_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

echo "== plain build"
build build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build-test --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DVANTORIN_SANITIZE=address,undefined -DVANTORIN_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer (threaded tests)"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DVANTORIN_SANITIZE=thread -DVANTORIN_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threaded

echo "== export smoke test (the real binary with and without LibreOffice)"
scripts/export-smoke.sh build-test/vantorin

if [ -x scripts/smoke.sh ]; then
    echo "== desktop smoke test"
    scripts/smoke.sh build-test/vantorin
fi
