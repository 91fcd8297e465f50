#!/usr/bin/env bash
# How close the main job's camera comes to the truth on rendered clips, ours
# beside COLMAP's. Not a test: it renders, solves and prints one table.
#
# Usage: bench/accuracy/accuracy.sh [--colmap] [work-folder]
#   --colmap      run COLMAP (the peer script beside the project's shared
#                 folder, PEER) on the clips it has no cached result for;
#                 15 to 25 minutes a clip. Without it only cached results show.
#   BUILD         the build folder (default build/)
#   COMPARE       the compare_path to measure with (default BUILD's); one that
#                 prints the mean rotation error, when BUILD is an older build
#   COLMAP_CACHE  COLMAP results by clip digest (default ~/.cache/vantage-accuracy)
#   FEATURES      "Number of Features" of the main job (default the effect's)
#   ROWS          the clips to run, by name, separated by spaces (default all;
#                 a variant's source clip is rendered without its row)
#   SEED          render_clip's --seed for every clip (default its own); give
#                 each seed its own work folder
#   MAIN_ONLY     1: the main job's rows only, no row scripts (for a build
#                 that lacks what they need)
#   PEER          the COLMAP peer script (default ../shared/peers/colmap_solve.sh
#                 beside the repository)
#
# Rows: free, tripod (render_clip's rotating path) and zoom paths, 120 frames
# at 960x540 and 640x360, and variants of the 960x540 free clip (JPEG frames,
# greyscale, resized to 1280x720, rendered at 641x359). The main job runs with
# the default settings, plus "Rotation Only" for tripod and "Unknown Varying"
# for zoom; COLMAP refines one focal length (one per frame for zoom) from
# 1.2 x the width.
#
# Row scripts: every other bench/accuracy/*.sh is run as
#   ACCURACY_ROWS=1 SCRIPT WORK-FOLDER   (with BUILD and COMPARE exported)
# in the same work folder (renders already there are reused), and prints rows
# of the table on its standard output, one a line, nine or ten fields
# separated by white space, "-" where a figure does not apply:
#   CLIP SOLVER CENTRE ROT_MEAN ROT_MAX FOCAL_RMS FOCAL_MAX REPROJ SECONDS [NOTE]
#   CLIP      the clip's name, no spaces (e.g. free-960x540, free-jpeg)
#   SOLVER    ours or colmap
#   CENTRE    centre error, RMS, percent of the path length
#   ROT_MEAN  rotation error, mean over the frames, degrees
#   ROT_MAX   rotation error, largest, degrees
#   FOCAL_RMS focal-length error, RMS over the frames, percent
#   FOCAL_MAX focal-length error, largest, percent
#   REPROJ    the solve's RMS reprojection error, pixels
#   SECONDS   wall time of the job (tracking and solve)
#   NOTE      optional, no spaces: what else the row found, printed last
#             (e.g. k1=-0.0652,k2=0.0015 or inside=0)
# Without ACCURACY_ROWS a row script prints its own standalone table. Row
# scripts may use row_from_compare below by sourcing this file with
# ACCURACY_LIBRARY=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
run="$build/Host/vantage-run"
render="$build/tools/render_clip/render_clip"
compare=${COMPARE:-$build/tools/compare_path/compare_path}
here="$root/bench/accuracy"

# compare_path's report and a job's figures as one row, NOTE (optional) last.
row_from_compare() {
    local clip=$1 solver=$2 report=$3 reproj=$4 seconds=$5 note=${6:-}
    awk -v clip="$clip" -v solver="$solver" -v reproj="$reproj" -v seconds="$seconds" \
        -v note="$note" '
        /centre error: not measured/ { centre = "-" }
        /centre error: [0-9]/ { centre = $3 }
        /rotation error:/ { rmean = $6; rmax = $9 }
        /focal error:/ { frms = $3; fmax = $6 }
        END {
            if (centre == "") centre = "-"
            if (rmean == "") { rmean = "-"; rmax = "-"; frms = "-"; fmax = "-" }
            if (note == "") print clip, solver, centre, rmean, rmax, frms, fmax, reproj, seconds
            else print clip, solver, centre, rmean, rmax, frms, fmax, reproj, seconds, note
        }' "$report"
}

[[ ${ACCURACY_LIBRARY:-} == 1 ]] && return 0

runColmap=0
if [[ ${1:-} == --colmap ]]; then
    runColmap=1
    shift
fi
work=${1:-$(mktemp -d)}
cache=${COLMAP_CACHE:-$HOME/.cache/vantage-accuracy}
peer=${PEER:-$root/../shared/peers/colmap_solve.sh}
mkdir -p "$work"
if [[ ! -x $run || ! -e $build/Host/Vantage.so || ! -x $render || ! -x $compare ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel 8 --target vantage-run Vantage render_clip compare_path
fi

# The digest of a clip's frames: their contents in name order.
clip_digest() {
    (cd "$1" && find . -maxdepth 1 -type f \( -name '*.png' -o -name '*.jpg' \) | sort |
        xargs sha256sum | awk '{ print $1 }' | sha256sum | cut -c1-16)
}

selected() { [[ -z ${ROWS:-} || " $ROWS " == *" $1 "* ]]; }
clips=()
render_once() {  # name, then render_clip options
    local name=$1
    shift
    [[ -f $work/$name/cameras.json ]] || "$render" "$@" ${SEED:+--seed "$SEED"} "$work/$name" >&2
}
prepare() {  # name, then render_clip options or "variant SOURCE KIND"
    local name=$1
    shift
    selected "$name" || return 0
    clips+=("$name")
    [[ -f $work/$name/cameras.json ]] && return 0
    if [[ $1 == variant ]]; then
        render_once "$2" --path free --frames 120 --size 960x540
        /usr/bin/python3 "$here/variant.py" "$work/$2" "$3" "$work/$name" >&2
    else
        render_once "$name" "$@"
    fi
}
for size in 960x540 640x360; do
    prepare "free-$size" --path free --frames 120 --size "$size"
    prepare "tripod-$size" --path rotating --frames 120 --size "$size"
    prepare "zoom-$size" --path zoom --frames 120 --size "$size" --zoom 24:48
done
prepare free-jpeg variant free-960x540 jpeg
prepare free-grey variant free-960x540 grey
prepare free-1280x720 variant free-960x540 1280x720
prepare free-641x359 --path free --frames 120 --size 641x359

rows="$work/rows.txt"
: >"$rows"
for clip in "${clips[@]}"; do
    settings=(${FEATURES:+--set "Number of Features=$FEATURES"})
    case "$clip" in
        tripod-*) settings+=(--set "Camera Motion=Rotation Only") ;;
        zoom-*) settings+=(--set "Focal Length Type=Unknown Varying") ;;
    esac
    start=$(date +%s.%N)
    if "$run" --frames "$work/$clip" "${settings[@]}" --press "Track Features" \
        --press "Solve Camera" --press "Create Scene" --save-json "$work/$clip.json" \
        >"$work/$clip.out" 2>"$work/$clip.log"; then
        end=$(date +%s.%N)
        seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
        reproj=$(awk '/^  average error:/ { print $3 }' "$work/$clip.log")
        "$compare" "$work/$clip.json" "$work/$clip/cameras.json" >"$work/$clip.compare"
        row_from_compare "$clip" ours "$work/$clip.compare" "${reproj:--}" "$seconds" >>"$rows"
    else
        echo "$clip ours - - - - - - failed" >>"$rows"
    fi

    # COLMAP on the clips the issue names: 960x540 free and zoom, one variant.
    case "$clip" in
        free-960x540 | free-1280x720) flag= ;;
        zoom-960x540) flag=--per-frame ;;
        *) continue ;;
    esac
    key=$(clip_digest "$work/$clip")${flag:+-per-frame}
    result="$cache/$key/cameras.json"
    if [[ ! -f $result && $runColmap == 1 ]]; then
        mkdir -p "$cache"
        if "$peer" "$work/$clip" "$cache/$key.work" "" $flag >"$work/$clip.colmap.log" 2>&1; then
            mv "$cache/$key.work" "$cache/$key"
        fi
    fi
    if [[ -f $result ]]; then
        read -r creproj cseconds < <(/usr/bin/python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
print(d.get("reprojectionPixels") or "-", d.get("seconds") or "-")' "$result")
        "$compare" --colmap "$result" "$work/$clip/cameras.json" >"$work/$clip.colmap.compare"
        row_from_compare "$clip" colmap "$work/$clip.colmap.compare" "$creproj" "$cseconds" >>"$rows"
    else
        echo "$clip colmap - - - - - - not-run" >>"$rows"
    fi
done

# Rows from the other row scripts.
for script in "$here"/*.sh; do
    [[ $(basename "$script") == accuracy.sh || ${MAIN_ONLY:-} == 1 ]] && continue
    ACCURACY_ROWS=1 BUILD="$build" COMPARE="$compare" bash "$script" "$work" >>"$rows" ||
        echo "$(basename "$script" .sh) failed" >&2
done

format='%-24s %-7s %9s %9s %9s %9s %9s %7s %8s %s\n'
printf "$format" clip solver "centre%" "rot-mean" "rot-max" "focal%" "focal-max" reproj seconds note
printf "$format" "" "" "of path" "degrees" "degrees" rms "%" px s ""
while read -r -a f; do
    [[ ${#f[@]} -eq 9 ]] && f+=("")
    [[ ${#f[@]} -eq 10 ]] || continue
    printf "$format" "${f[@]}"
done <"$rows"
