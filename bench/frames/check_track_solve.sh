#!/usr/bin/env bash
# The whole tracker on a small written clip must give the stored fingerprints
# of its tracks and of its solve, bit for bit, for any worker count.
# Usage: check_track_solve.sh WRITE_FRAMES TRACK_SOLVE EXPECTED_FILE
set -euo pipefail
write_frames=$1
track_solve=$2
expected=$(cat "$3")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$write_frames" --size 480x270 --frames 30 "$folder"
status=0
for workers in 1 2 3 4 8 15; do
    "$track_solve" --threads "$workers" --features 150 "$folder"/frame_*.png \
        >"$folder/out.json" 2>/dev/null || true
    got=$(grep -E '"(trackDigest|solveDigest)"' "$folder/out.json" | tr -d ' ,' | tr '\n' ' ')
    if [ "$got" != "$expected" ]; then
        echo "track_solve with $workers workers: $got"
        echo "expected: $expected"
        status=1
    fi
done
exit $status
