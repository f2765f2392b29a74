#!/usr/bin/env bash
# Runs the race canary (its arguments follow) and passes only when ThreadSanitizer reported its
# data race, in the project's own code: a silent run means the suppressions or the options hide
# the races between a worker and the UI thread.
# Usage: expect_race.sh <canary> <case> <text the report must hold (a frame or the location)>
set -uo pipefail
canary=$1 case=$2 frame=$3
report=$("$canary" "$case" 2>&1)
code=$?
if ! grep -q 'WARNING: ThreadSanitizer: data race' <<<"$report"; then
    printf '%s\n' "$report"
    echo "race canary ($case): ThreadSanitizer stayed silent (exit code $code), TSAN_OPTIONS=${TSAN_OPTIONS:-}"
    exit 1
fi
if ! grep -q -- "$frame" <<<"$report"; then
    printf '%s\n' "$report"
    echo "race canary ($case): a race was reported, but not the one naming $frame"
    exit 1
fi
echo "race canary ($case): ThreadSanitizer reported the race naming $frame (exit code $code)"
