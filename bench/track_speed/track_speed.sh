#!/usr/bin/env bash
# Per-frame time of tracking, validation and seeding (track_solve's stages)
# beside OpenCV's pyramidal Lucas-Kanade detection and tracking
# (opencv_klt.py) on the same rendered frames, run back to back at each
# worker count, with the machine's load beside each row. Not a test: it
# prints figures.
#
# Usage: bench/track_speed/track_speed.sh [work-folder]
#   BUILD: the build folder (default build)
#   SIZES: "960x540 1920x1080" by default; FRAMES (default 60), FEATURES (300)
#   WORKERS: the worker counts (default "1 2 4 N", N all processors)
#   PEER: opencv_klt.py (default: beside the checkout, in shared/peers)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${1:-$(mktemp -d)}
jobs=$(nproc 2>/dev/null || echo 4)
sizes=${SIZES:-960x540 1920x1080}
frames=${FRAMES:-60}
features=${FEATURES:-300}
workers=${WORKERS:-1 2 4 $jobs}
peer=${PEER:-$root/../shared/peers/opencv_klt.py}
render="$build/tools/render_clip/render_clip"
tracksolve="$build/bench/track_solve/track_solve"
if [[ ! -x $render || ! -x $tracksolve ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$jobs" --target render_clip track_solve
fi
havePeer=0
if [[ -f $peer && -x /usr/bin/python3 ]] && /usr/bin/python3 -c "import cv2" 2>/dev/null; then
    havePeer=1
else
    echo "track_speed: no opencv_klt.py or python3-opencv, the OpenCV column is left out" >&2
fi
mkdir -p "$work"
load() { cut -d' ' -f1 /proc/loadavg; }

echo "ms a frame: ours = track + validate + seed (track_solve), OpenCV = detection + tracking"
printf "%-10s %7s %8s %8s %8s %8s %8s %7s %6s\n" size workers track validate seed ours opencv ratio load
for size in $sizes; do
    clip="$work/free-$size-$frames"
    [[ -f $clip/cameras.json ]] ||
        "$render" --path free --frames "$frames" --size "$size" "$clip" >/dev/null
    for n in $workers; do
        before=$(load)
        ours=$("$tracksolve" --threads "$n" --features "$features" "$clip")
        theirs='{}'
        if [[ $havePeer == 1 ]]; then
            theirs=$(/usr/bin/python3 "$peer" "$clip" "$features" 1.0 "$n")
        fi
        /usr/bin/python3 - "$size" "$n" "$before/$(load)" "$ours" "$theirs" <<'PY'
import json, sys
size, n, load, ours, theirs = sys.argv[1:6]
o = json.loads(ours)
steps = o["images"] - 1
s = o["seconds"]
ms = {k: 1000.0 * s[k] / steps for k in ("track", "validate", "seed")}
total = ms["track"] + ms["validate"] + ms["seed"]
t = json.loads(theirs).get("ms_per_frame")
peer = "%8.2f" % t if t else "%8s" % "-"
ratio = "%7.2f" % (total / t) if t else "%7s" % "-"
print("%-10s %7s %8.2f %8.2f %8.2f %8.2f %s %s %6s" % (size, n, ms["track"], ms["validate"],
                                                     ms["seed"], total, peer, ratio, load))
PY
    done
done
