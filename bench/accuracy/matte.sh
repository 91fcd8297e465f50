#!/usr/bin/env bash
# The matte's rows of the accuracy figures: a free-camera clip with a moving
# box solved without a matte, with the box's matte as a layer under each matte
# component (the matte remade into the form that component reads), the same
# clip rendered without the box, and that clip with the box's matte all the
# same (less of the room seen, but no pixel of the box to leak in). Per row:
# the centre error as a percentage of the path, the rotation error (RMS and
# largest), the focal error (RMS and largest), the solve's RMS reprojection
# error, the job's wall time, the tracks seeded inside the box's matte and the
# largest distance of a tracked position beside the matte from the clip's
# truth (a track slipping along the box's edge shows there). Not a test: it
# prints figures.
#
# Usage: bench/accuracy/matte.sh [work-folder]
#   FRAMES (default 120), SIZE (default 640x360), SEED (render_clip's scene,
#   default 1) and BUILD (default build-rel/, else build/) change the clip and
#   the build folder; FEATURES sets "Number of Features" (default the
#   effect's); COMPARE overrides compare_path. Clips already rendered
#   in the work folder are reused when they are of these settings.
#   ACCURACY_ROWS=1 (as accuracy.sh runs it) prints only rows in accuracy.sh's
#   format instead: the rotation error as the mean, the tracks seeded inside
#   the matte as the note (inside=N).
#   ORACLES=1 adds rows solved again (Solve Camera on the saved composition)
#   from tracks rewritten by matte_tracks: the clip without the box with the
#   positions within 12 px of the matte taken out of its tracks, each kept
#   whole around the gap (no-box-cut-whole) or split there (no-box-cut-split,
#   as if every point were seeded again once the matte passed), and the
#   masked clip's tracks with those of one scene point joined
#   (no-box-with-matte-joined): what the matte costs the tracks' structure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rowsOnly=${ACCURACY_ROWS:-0}
# row_from_compare; first, so that the settings below are this script's.
[[ $rowsOnly == 1 ]] && ACCURACY_LIBRARY=1 source "$root/bench/accuracy/accuracy.sh"
if [[ -n ${BUILD:-} ]]; then
    build=$BUILD
elif [[ -f $root/build-rel/CMakeCache.txt ]]; then
    build=$root/build-rel
else
    build=$root/build
fi
work=${1:-$(mktemp -d)}
frames=${FRAMES:-120}
size=${SIZE:-640x360}
seed=${SEED:-1}
jobs=$(nproc 2>/dev/null || echo 4)
run="$build/Host/vantage-run"
render="$build/tools/render_clip/render_clip"
compare=${COMPARE:-$build/tools/compare_path/compare_path}
tracks="$build/tools/matte_tracks/matte_tracks"
python=/usr/bin/python3
if [[ ! -x $run || ! -e $build/Host/Vantage.so || ! -x $render || ! -x $compare || ! -x $tracks ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$jobs" --target vantage-run Vantage render_clip compare_path \
        matte_tracks
fi
mkdir -p "$work"

# A clip of the work folder is reused only when it was rendered as asked.
rendered() {
    [[ -f $1/cameras.json ]] && "$python" - "$1/cameras.json" "$frames" "$size" "$seed" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
w, h = sys.argv[3].split("x")
sys.exit(0 if [c["frames"], c["width"], c["height"], c["seed"]] ==
         [int(sys.argv[2]), int(w), int(h), int(sys.argv[4])] else 1)
PY
}
rendered "$work/box" ||
    "$render" --path free --frames "$frames" --size "$size" --seed "$seed" --matte "$work/box" \
        >/dev/null
rendered "$work/plain" ||
    "$render" --path free --frames "$frames" --size "$size" --seed "$seed" "$work/plain" >/dev/null

# The matte in the forms the other components read: inverted grey, and the
# coverage (or its inverse) in the alpha channel of a black (white) picture.
"$python" - "$work/box/matte" "$work" <<'PY'
import os, sys
import cv2
import numpy as np
src, work = sys.argv[1], sys.argv[2]
forms = {"inverted": lambda m: 255 - m,
         "alpha": lambda m: np.dstack([np.zeros_like(m)] * 3 + [m]),
         "inverted-alpha": lambda m: np.dstack([np.full_like(m, 255)] * 3 + [255 - m])}
for name in forms:
    os.makedirs(os.path.join(work, name), exist_ok=True)
for f in sorted(os.listdir(src)):
    m = cv2.imread(os.path.join(src, f), cv2.IMREAD_GRAYSCALE)
    for name, make in forms.items():
        cv2.imwrite(os.path.join(work, name, f), make(m))
PY

now() { date +%s.%N; }
[[ $rowsOnly == 1 ]] ||
    printf "%-26s %9s %11s %11s %12s %12s %9s %8s %13s %13s\n" case centre_pct rot_rms_deg \
        rot_max_deg focal_rms_pct focal_max_pct reproj_px seconds seeded_inside beside_max_px
# row NAME CLIP [vantage-run settings...]
row() {
    local name=$1 clip=$2
    shift 2
    local start end
    start=$(now)
    if ! "$run" --frames "$clip" ${FEATURES:+--set "Number of Features=$FEATURES"} "$@" \
        --press "Track Features" --press "Solve Camera" --press "Create Scene" \
        --save-json "$work/$name.json" 2>"$work/$name.log" >/dev/null; then
        if [[ $rowsOnly == 1 ]]; then
            echo "$name ours - - - - - - failed"
            return
        fi
        echo "matte: vantage-run failed, see $work/$name.log" >&2
        tail -n 5 "$work/$name.log" >&2
        exit 1
    fi
    end=$(now)
    local errors seeded reproj counts beside
    errors=$("$compare" "$work/$name.json" "$clip/cameras.json")
    counts=$("$tracks" "$work/$name.json" "$work/box/matte" "$clip/cameras.json")
    seeded=$(awk -F': ' '/^seeded inside/ { print $2 }' <<<"$counts")
    beside=$(awk '/beside the matte/ { print $(NF - 1) }' <<<"$counts")
    reproj=$(awk '/average error:/ { print $3 }' "$work/$name.log")
    if [[ $rowsOnly == 1 ]]; then
        row_from_compare "$name" ours <(echo "$errors") "${reproj:--}" \
            "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" "inside=${seeded:--}"
        return
    fi
    awk -v name="$name" -v secs="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')" \
        -v seeded="$seeded" -v beside="${beside:-nan}" -v reproj="${reproj:-nan}" '
        /centre error:/ { c = $3 }
        /rotation error:/ { r = $3; rm = $(NF - 2) }
        /focal error:/ { f = $3; fm = $6 }
        END { printf "%-26s %9s %11s %11s %12s %12s %9s %8s %13s %13s\n", name, c, r, rm, f, fm, reproj, secs,
            seeded, beside }
    ' <<<"$errors"
}

row no-matte "$work/box"
for component in "Matte Luminance:box/matte" "Matte Inverted Luminance:inverted" \
    "Matte Alpha:alpha" "Matte Inverted Alpha:inverted-alpha"; do
    label=${component%%:*}
    folder=${component#*:}
    name=$(tr 'A-Z ' 'a-z-' <<<"$label")
    row "$name" "$work/box" --layer "matte=$work/$folder" --set "Matte Source=$label" \
        --set "Matte Layer=matte"
done
row no-box "$work/plain"
row no-box-with-matte "$work/plain" --layer "matte=$work/box/matte" --set "Matte Source=Matte Luminance" \
    --set "Matte Layer=matte"

if [[ ${ORACLES:-0} == 1 && $rowsOnly != 1 ]]; then
    # resolve NAME COMP CLIP: Solve Camera again on a rewritten composition.
    resolve() {
        local name=$1 comp=$2 clip=$3 start end
        start=$(now)
        if ! "$run" --load-json "$comp" --press "Solve Camera" --press "Create Scene" \
            --save-json "$work/$name.json" 2>"$work/$name.log" >/dev/null; then
            echo "matte: vantage-run failed, see $work/$name.log" >&2
            exit 1
        fi
        end=$(now)
        local errors reproj
        errors=$("$compare" "$work/$name.json" "$clip/cameras.json")
        reproj=$(awk '/average error:/ { print $3 }' "$work/$name.log")
        awk -v name="$name" -v secs="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')" \
            -v reproj="${reproj:-nan}" '
            /centre error:/ { c = $3 }
            /rotation error:/ { r = $3; rm = $(NF - 2) }
            /focal error:/ { f = $3; fm = $6 }
            END { printf "%-26s %9s %11s %11s %12s %12s %9s %8s %13s %13s\n", name, c, r, rm, f, fm, reproj, secs,
                "-", "-" }
        ' <<<"$errors"
    }
    "$tracks" --cut-by-matte "12:$work/cut-whole.comp.json" "$work/no-box.json" "$work/box/matte" >/dev/null
    "$tracks" --cut-by-matte "/12:$work/cut-split.comp.json" "$work/no-box.json" "$work/box/matte" >/dev/null
    "$tracks" --join "$work/joined.comp.json" "$work/no-box-with-matte.json" "$work/box/matte" \
        "$work/plain/cameras.json" >/dev/null
    resolve no-box-cut-whole "$work/cut-whole.comp.json" "$work/plain"
    resolve no-box-cut-split "$work/cut-split.comp.json" "$work/plain"
    resolve no-box-with-matte-joined "$work/joined.comp.json" "$work/plain"
fi
