#!/usr/bin/env bash
# Track drift over up to 40 frames on the static surfaces of a rendered
# 960x540 free-camera clip, against the renderer's truth: the library's
# clip loop and OpenCV's pyramidal Lucas-Kanade tracker with the peer
# figure's settings, side by side. Not a test: it prints figures.
#
# Usage: bench/track_drift/track_drift.sh [work-folder]
#   BUILD: the build folder; SIZE, FRAMES, FEATURES, PATH_KIND, SEED change the clip.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${1:-$(mktemp -d)}
size=${SIZE:-960x540}
frames=${FRAMES:-41}
features=${FEATURES:-300}
path=${PATH_KIND:-free}
seed=${SEED:-1}
render="$build/tools/render_clip/render_clip"
drift="$build/bench/track_drift/track_drift"
if [[ ! -x $render || ! -x $drift ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 4)" --target render_clip track_drift
fi
mkdir -p "$work"
clip="$work/$path-$size-$frames-$seed"
[[ -f $clip/cameras.json ]] || "$render" --path "$path" --frames "$frames" --size "$size" --seed "$seed" "$clip" >/dev/null
peer="$work/opencv-$path-$size-$frames-$seed-$features.txt"
if [[ -x /usr/bin/python3 ]] && /usr/bin/python3 -c "import cv2" 2>/dev/null; then
    /usr/bin/python3 "$root/bench/track_drift/opencv_drift.py" "$clip" "$features" >"$peer"
    peerArgs=(--peer "$peer")
else
    echo "track_drift: no python3-opencv, the OpenCV column is left out" >&2
    peerArgs=()
fi
echo "track drift on $frames frames of $size ($path camera, scene $seed), $features features"
"$drift" --path "$path" --frames "$frames" --size "$size" --seed "$seed" --features "$features" \
    "${peerArgs[@]}" "$clip"/frame.*.png
