#!/usr/bin/env bash
# The main job on a rendered sample clip: render a clip with known cameras,
# apply Vantage in the stand-in host, press Track Features, Solve Camera and
# Create Scene, save the composition and an overlay picture, and compare the
# keyed camera with the true one. The matte path renders the free clip with a
# moving box, applies the box's matte as a layer and says how many tracks were
# seeded inside it.
#
# Usage: scripts/example.sh [free|tripod|zoom|matte] [output-folder]
#   FRAMES (default 120), SIZE (default 640x360) and BUILD (default build/)
#   change the clip and the build folder.
set -euo pipefail
usage() {
    cat <<'TEXT'
usage: scripts/example.sh [free|tripod|zoom|matte] [output-folder]

Renders a clip with known cameras, runs Track Features, Solve Camera and
Create Scene on it in vantage-run and compares the keyed camera with the true
one. The path defaults to free; the output folder to example/<path>/.
Environment: FRAMES (default 120), SIZE (default 640x360), BUILD (default
build/). Missing build packages are installed first (scripts/install-deps.sh).
Exit status: 0 done, 2 a bad command line, else vantage-run's status.
TEXT
}
if [[ ${1:-} == --help || ${1:-} == -h ]]; then
    usage
    exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
path=${1:-free}
out=${2:-$root/example/$path}
build=${BUILD:-$root/build}
frames=${FRAMES:-120}
size=${SIZE:-640x360}
jobs=$(nproc 2>/dev/null || echo 4)

clip=(--path "$path")
case "$path" in
    free) settings=() ;;
    matte)
        clip=(--path free --matte)
        settings=(--layer "matte=$out/frames/matte" --set "Matte Source=Matte Luminance"
            --set "Matte Layer=matte")
        ;;
    tripod) settings=(--set "Camera Motion=Rotation Only") ;;
    zoom) settings=(--set "Focal Length Type=Unknown Varying") ;;
    *)
        usage >&2
        exit 2
        ;;
esac

# Build what is missing.
run="$build/Host/vantage-run"
render="$build/tools/render_clip/render_clip"
compare="$build/tools/compare_path/compare_path"
tracks="$build/tools/matte_tracks/matte_tracks"
if [[ ! -x $run || ! -e $build/Host/Vantage.so || ! -x $render || ! -x $compare || ! -x $tracks ]]; then
    # A fresh machine lacks the build's packages; the script does nothing
    # when they are all there.
    "$root/scripts/install-deps.sh"
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$jobs" --target vantage-run Vantage render_clip compare_path \
        matte_tracks
fi

mkdir -p "$out"
rm -rf "$out/frames"
"$render" "${clip[@]}" --frames "$frames" --size "$size" "$out/frames"

middle=$((frames / 2))
status=0
"$run" --frames "$out/frames" "${settings[@]}" \
    --press "Track Features" --press "Solve Camera" --press "Create Scene" \
    --overlay-png "$out/overlay.png@$middle" --save-json "$out/comp.json" || status=$?
if [[ $status -ne 0 ]]; then
    echo "example: vantage-run failed (exit $status)" >&2
    exit "$status"
fi

echo "example: solved camera against the renderer's cameras"
"$compare" "$out/comp.json" "$out/frames/cameras.json"
if [[ $path == matte ]]; then
    echo "example: the tracks against the moving box's matte"
    "$tracks" "$out/comp.json" "$out/frames/matte"
fi
echo "example: wrote $out/comp.json and $out/overlay.png"
