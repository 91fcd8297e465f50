#!/usr/bin/env bash
# Lens accuracy: free clips rendered through known lenses, solved through
# vantage-run with each way of giving the lens, against the renderer's truth.
#
#   bench/accuracy/lens.sh [work-folder]
#
# BUILD (default build-rel, else build), FRAMES (120), SIZE (960x540) and
# SEED (render_clip's --seed, default its own; give each seed its own work
# folder) change the run. One row per case: the centre error in % of the path (RMS),
# the rotation error in degrees (RMS and largest), the focal error in %
# (RMS and largest), the solve's RMS reprojection error in pixels, the solve
# time in seconds, and the radial terms found beside the truth. Clips already
# rendered in the work folder are reused. COMPARE overrides compare_path.
# Every case tracks with the lens settings set as it solves, as a user sets
# them before tracking: "Known Lens" and "Refine Known Lens" judge the tracks
# through the lens given, "Unknown Lens" through the lens the tracking
# estimates.
#
# With ACCURACY_ROWS=1 (as accuracy.sh runs it) it prints only rows in
# accuracy.sh's format instead: the rotation error as the mean, the seconds of
# tracking and solve, and the radial terms found as the note.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rowsOnly=${ACCURACY_ROWS:-0}
# row_from_compare; first, so that the settings below are this script's.
[[ $rowsOnly == 1 ]] && ACCURACY_LIBRARY=1 source "$root/bench/accuracy/accuracy.sh"
build=${BUILD:-}
if [[ -z $build ]]; then
    build=$root/build-rel
    [[ -x $build/Host/vantage-run ]] || build=$root/build
fi
frames=${FRAMES:-120}
size=${SIZE:-960x540}
work=${1:-$(mktemp -d)}
mkdir -p "$work"

run="$build/Host/vantage-run"
render="$build/tools/render_clip/render_clip"
compare=${COMPARE:-$build/tools/compare_path/compare_path}
for tool in "$run" "$render" "$compare"; do
    [[ -x $tool ]] || { echo "lens.sh: $tool is not built" >&2; exit 2; }
done

# clip name, k1, k2, squeeze (1: spherical)
clips=(
    "clean 0 0 1"
    "k1-0.15 -0.15 -0.015 1"
    "k1-0.08 -0.08 -0.008 1"
    "k1+0.05 0.05 0.005 1"
    "k1-0.08-sq0.8 -0.08 -0.008 0.8"
)

# The parameter value of a saved composition's control.
param() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for p in d["effect"]["params"]:
    if p.get("name") == sys.argv[2] and "value" in p:
        print("%.5f" % float(p["value"][0]))
        break
else:
    print("nan")
PY
}

# Tracks the clip of folder $1 into $1/$2.json with the vantage-run settings
# after them (a lens given for the solve is given for the tracking too, as a
# user sets it before tracking); the seconds it took in trackSeconds.
track() {
    local dir=$1 name=$2
    shift 2
    local trackStart
    trackStart=$(date +%s.%N)
    "$run" --frames "$dir/frames" "$@" --press "Track Features" --save-json "$dir/$name.json" \
        >"$dir/$name.log" 2>&1
    trackSeconds=$(echo "$(date +%s.%N) - $trackStart" | bc)
}

# case, clip folder, true k1, k2, tracked composition, then the vantage-run
# settings
solve() {
    local name=$1 clip=$2 k1=$3 k2=$4 tracked=$5
    shift 5
    local out="$work/$name"
    local start end
    start=$(date +%s.%N)
    if ! "$run" --load-json "$clip/$tracked.json" "$@" --press "Solve Camera" --press "Create Scene" \
        --save-json "$out.json" >"$out.log" 2>&1; then
        if [[ $rowsOnly == 1 ]]; then
            echo "$name ours - - - - - - failed"
        else
            printf "%-22s solve failed (see %s)\n" "$name" "$out.log"
        fi
        return
    fi
    end=$(date +%s.%N)
    local rms
    rms=$(grep -o "Total RMS reprojection error = [0-9.e+-]*" "$out.log" | awk '{print $NF}')
    "$compare" "$out.json" "$clip/frames/cameras.json" >"$out.cmp" 2>&1 || true
    if [[ $rowsOnly == 1 ]]; then
        local seconds
        seconds=$(echo "$end - $start + $trackSeconds" | bc)
        row_from_compare "$name" ours "$out.cmp" "${rms:--}" "$(printf %.1f "$seconds")" \
            "k1=$(param "$out.json" "Radial Distortion 1"),k2=$(param "$out.json" "Radial Distortion 2")"
        return
    fi
    local centre rot rotmax focal focalmax
    centre=$(awk '/centre error/ {print $3}' "$out.cmp")
    rot=$(awk '/rotation error/ {print $3}' "$out.cmp")
    rotmax=$(awk '/rotation error/ {print $(NF-2)}' "$out.cmp")
    focal=$(awk '/focal error/ {print $3}' "$out.cmp")
    focalmax=$(awk '/focal error/ {print $(NF-3)}' "$out.cmp")
    printf "%-22s %8s %8s %8s %8s %8s %8s %7.1f %9s %9s %9s %9s\n" "$name" "${centre:-nan}" \
        "${rot:-nan}" "${rotmax:-nan}" "${focal:-nan}" "${focalmax:-nan}" "${rms:-nan}" \
        "$(echo "$end - $start" | bc)" "$(param "$out.json" "Radial Distortion 1")" \
        "$(param "$out.json" "Radial Distortion 2")" "$k1" "$k2"
}

[[ $rowsOnly == 1 ]] ||
    printf "%-22s %8s %8s %8s %8s %8s %8s %7s %9s %9s %9s %9s\n" case centre% rot_rms rot_max \
        focal_rms% focal_max% rms_px seconds k1 k2 k1_true k2_true
for entry in "${clips[@]}"; do
    read -r clip k1 k2 squeeze <<<"$entry"
    dir="$work/$clip"
    lens=(--k1 "$k1" --k2 "$k2")
    [[ $squeeze == 1 ]] || lens+=(--squeeze "$squeeze")
    if [[ ! -f $dir/frames/cameras.json ]]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        "$render" --path free --frames "$frames" --size "$size" "${lens[@]}" ${SEED:+--seed "$SEED"} \
            "$dir/frames" >/dev/null
    fi
    if [[ $clip == clean ]]; then
        track "$dir" tracked
        solve "clean-none" "$dir" 0 0 tracked --set "Lens Distortion=No Lens Distortion"
        continue
    fi
    shape=()
    [[ $squeeze == 1 ]] || shape=(--set "Lens Type=Anamorphic" --set "Anamorphic Squeeze=$squeeze")
    off1=$(echo "$k1 * 0.7" | bc -l)
    off2=$(echo "$k2 * 0.7" | bc -l)
    known=(--set "Lens Distortion=Known Lens" "${shape[@]}" --set "Radial Distortion 1=$k1"
        --set "Radial Distortion 2=$k2")
    refine=(--set "Lens Distortion=Refine Known Lens" "${shape[@]}"
        --set "Radial Distortion 1=$off1" --set "Radial Distortion 2=$off2")
    unknown=(--set "Lens Distortion=Unknown Lens" "${shape[@]}")
    track "$dir" tracked
    solve "$clip-none" "$dir" "$k1" "$k2" tracked --set "Lens Distortion=No Lens Distortion"
    track "$dir" tracked-known "${known[@]}"
    solve "$clip-known" "$dir" "$k1" "$k2" tracked-known "${known[@]}"
    track "$dir" tracked-refine "${refine[@]}"
    solve "$clip-refine" "$dir" "$k1" "$k2" tracked-refine "${refine[@]}"
    track "$dir" tracked-unknown "${unknown[@]}"
    solve "$clip-unknown" "$dir" "$k1" "$k2" tracked-unknown "${unknown[@]}"
done
