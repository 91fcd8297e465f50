#!/usr/bin/env bash
# Wall times and accuracy of the main job through vantage-run: a 120-frame
# 960x540 free-camera clip (Track Features, Solve Camera, Create Scene, as one
# run and stage by stage), then a zoom clip (24 to 48 mm) solved with a
# varying focal length. Not a test: it prints figures.
#
# Usage: bench/main_job/main_job.sh [work-folder]   (BUILD: the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${1:-$(mktemp -d)}
jobs=$(nproc 2>/dev/null || echo 4)
run="$build/Host/vantage-run"
render="$build/tools/render_clip/render_clip"
compare="$build/tools/compare_path/compare_path"
if [[ ! -x $run || ! -e $build/Host/Vantage.so || ! -x $render || ! -x $compare ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$jobs" --target vantage-run Vantage render_clip compare_path
fi
mkdir -p "$work"

now() { date +%s.%N; }
# Runs vantage-run, its standard error kept in $work/$1.log; prints the wall time.
timed() {
    local log=$1
    shift
    local start end
    start=$(now)
    if ! "$run" "$@" 2>"$work/$log.log" >/dev/null; then
        echo "main_job: vantage-run failed, see $work/$log.log" >&2
        tail -n 5 "$work/$log.log" >&2
        exit 1
    fi
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

"$render" --path free --frames 120 --size 960x540 "$work/free" >/dev/null
"$render" --path zoom --frames 120 --size 960x540 --zoom 24:48 "$work/zoom" >/dev/null

echo "main job on 120 frames of 960 x 540 (free camera), $jobs processors"
setup=$(timed setup --frames "$work/free")
whole=$(timed whole --frames "$work/free" --press "Track Features" --press "Solve Camera" \
    --press "Create Scene" --save-json "$work/free.json")
track=$(timed track --frames "$work/free" --press "Track Features" --save-json "$work/tracked.json")
solve=$(timed solve --load-json "$work/tracked.json" --press "Solve Camera" \
    --save-json "$work/solved.json")
scene=$(timed scene --load-json "$work/solved.json" --press "Create Scene" \
    --save-json "$work/scene.json")
echo "  load and set-up alone: $setup s"
echo "  whole job (one run):   $whole s"
echo "  stages, each one run with its load and set-up:"
echo "    Track Features: $track s"
echo "    Solve Camera:   $solve s"
echo "    Create Scene:   $scene s"
grep -E "^  (tracks|solved cameras|average error|focal length):" "$work/whole.log" || true
"$compare" "$work/free.json" "$work/free/cameras.json" | tail -n +2

echo "zoom clip (24 to 48 mm), Focal Length Type Unknown Varying"
zoom=$(timed zoom --frames "$work/zoom" --set "Focal Length Type=Unknown Varying" \
    --press "Track Features" --press "Solve Camera" --press "Create Scene" \
    --save-json "$work/zoom.json")
echo "  whole job: $zoom s"
grep -E "^  (average error|focal length):" "$work/zoom.log" || true
"$compare" "$work/zoom.json" "$work/zoom/cameras.json" | tail -n +2
