#!/usr/bin/env bash
# Wall times and accuracy of the main job through vantage-run: a 120-frame
# 960x540 free-camera clip (Track Features, Solve Camera, Create Scene, as one
# run and stage by stage), then a zoom clip (24 to 48 mm) solved with a
# varying focal length; then long and large clips (300 frames of 1920x1080,
# 120 of 3840x2160), the effect's job beside track_solve on the same frames
# (as it is, forward only, and with --backward, the job's two passes): wall
# time, peak resident memory and the share of processors used. Not a test: it
# prints figures.
#
# Usage: bench/main_job/main_job.sh [work-folder]
#   BUILD: the build folder (a Release build for the figures)
#   CLIPS: where rendered large clips are kept between runs, by a key of the
#          renderer's sources and options (default ~/.cache/vantage-clips)
#   LARGE: "300x1920x1080 120x3840x2160" by default; add e.g. 1000x1920x1080
#          to see how memory grows with the clip's length (beyond 480 frames
#          the rendered clip runs back and forth); empty skips the large clips
#   CACHE_MB: --cache-mb for the effect's job (default: vantage-run's)
#   BASELINE: another build folder (e.g. of an earlier commit, in Release)
#          whose job and track_solve on the large clips run interleaved with
#          this one's and are printed beside them
#   REPEAT: runs of each large-clip measurement, interleaved round by round
#          (default 1); every round is printed, so the spread shows
#   SMALL:  0 skips the 960x540 clips (default 1)
#   STAGES: 1 also times the large clips' job stage by stage, each its own
#          run (Track Features; Solve Camera from the tracked composition;
#          Create Scene from the solved), for this build and BASELINE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${1:-$(mktemp -d)}
jobs=$(nproc 2>/dev/null || echo 4)
run="$build/Host/vantage-run"
render="$build/tools/render_clip/render_clip"
compare="$build/tools/compare_path/compare_path"
tracksolve="$build/bench/track_solve/track_solve"
if [[ ! -x $run || ! -e $build/Host/Vantage.so || ! -x $render || ! -x $compare ||
    ! -x $tracksolve ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$jobs" --target vantage-run Vantage render_clip \
        compare_path track_solve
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

if [[ ${SMALL:-1} != 0 ]]; then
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
fi

# ---- long and large clips ----------------------------------------------------

large=${LARGE-300x1920x1080 120x3840x2160}
[[ -n $large ]] || exit 0
if [[ ! -x /usr/bin/time ]]; then
    echo "main_job: /usr/bin/time is needed for the large clips" >&2
    exit 1
fi
clips=${CLIPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vantage-clips}
mkdir -p "$clips"
# The renderer's sources name the clips it makes: a changed renderer renders anew.
renderer=$(git -C "$root" rev-parse --short HEAD:tools/ClipRenderer 2>/dev/null ||
    cat "$root"/tools/ClipRenderer/src/* | sha1sum | cut -c1-12)
cache=()
[[ -n ${CACHE_MB:-} ]] && cache=(--cache-mb "$CACHE_MB")

# Runs a command under /usr/bin/time; prints "wall-seconds peak-MB processors
# processor-seconds" (user and system time: on a shared machine the wall time
# follows the load, the processor time much less).
measure() {
    local log=$1
    shift
    if ! /usr/bin/time -f "%e %M %P %U %S" -o "$work/$log.time" "$@" >"$work/$log.out" 2>"$work/$log.log"; then
        echo "main_job: $1 failed, see $work/$log.log" >&2
        tail -n 5 "$work/$log.log" >&2
        exit 1
    fi
    awk '{ sub("%", "", $3); printf "%.1f %.0f %.1f %.1f", $1, $2 / 1024, $3 / 100, $4 + $5 }' \
        "$work/$log.time"
}
row() {  # label, "wall peak processors processor-seconds"
    read -r wall peak cpus cpu <<<"$2"
    printf "  %-34s %8s s %8s MB %6s of %s %8s s of processor time\n" "$1" "$wall" "$peak" \
        "$cpus" "$jobs" "$cpu"
}

for shape in $large; do
    IFS=x read -r frames width height <<<"$shape"
    clip="$clips/free-${width}x${height}-$frames-$renderer"
    # The renderer makes at most 480 frames: a longer clip runs a rendered one
    # back and forth, as links to its frames.
    rendered=$frames
    ((rendered <= 480)) || rendered=480
    base="$clips/free-${width}x${height}-$rendered-$renderer"
    if [[ ! -s $base/cameras.json ]]; then
        echo "rendering $rendered frames of $width x $height into $base"
        rm -rf "$base.part"
        "$render" --path free --frames "$rendered" --size "${width}x$height" "$base.part" >/dev/null
        mv "$base.part" "$base"
    fi
    if [[ ! -d $clip ]]; then
        rm -rf "$clip.part"
        mkdir -p "$clip.part"
        awk -v n="$frames" -v r="$rendered" 'BEGIN {
            f = 0; d = 1
            for (k = 0; k < n; k++) {
                printf "%04d %04d\n", k, f
                if (r > 1 && (f + d < 0 || f + d >= r)) d = -d
                if (r > 1) f += d
            } }' | while read -r k f; do
            ln -s "$base/frame.$f.png" "$clip.part/frame.$k.png"
        done
        mv "$clip.part" "$clip"
    fi
    # The true cameras of a clip run back and forth, frame by frame.
    if [[ ! -s $clip/cameras.json ]]; then
        /usr/bin/python3 - "$clip" "$base/cameras.json" "$frames" <<'PY'
import json, os, re, sys
clip, truth, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
doc = json.load(open(truth))
by_frame = {c["frame"]: c for c in doc["cameras"]}
cameras = []
for k in range(frames):
    name = "frame.%04d.png" % k
    c = dict(by_frame[int(re.search(r"(\d+)\.png$", os.readlink(os.path.join(clip, name))).group(1))])
    c["frame"], c["image"] = k, name
    cameras.append(c)
doc["cameras"], doc["frames"] = cameras, frames
json.dump(doc, open(os.path.join(clip, "cameras.json.part"), "w"), indent=1)
os.rename(os.path.join(clip, "cameras.json.part"), os.path.join(clip, "cameras.json"))
PY
    fi
    echo "$frames frames of $width x $height (free camera), $jobs processors"
    for ((round = 1; round <= ${REPEAT:-1}; ++round)); do
        name="large-$shape-$round"
        ((${REPEAT:-1} == 1)) || echo " round $round"
        echo "  load average before the round: $(cut -d' ' -f1-3 /proc/loadavg)"
        # Interleaved, so that both meet the same load on a shared machine.
        ts=$(measure "$name-track_solve" "$tracksolve" "$clip"/frame.*)
        tsb=$(measure "$name-track_solve-backward" "$tracksolve" --backward "$clip"/frame.*)
        job=$(measure "$name-job" "$run" --frames "$clip" "${cache[@]}" --press "Track Features" \
            --press "Solve Camera" --press "Create Scene" --save-json "$work/$name.json")
        loaded=$(measure "$name-loaded" "$run" --load-json "$work/$name.json")
        scene=$(measure "$name-scene" "$run" --load-json "$work/$name.json" --answer yes \
            --press "Create Scene")
        if [[ -n ${BASELINE:-} ]]; then
            bts=$(measure "$name-baseline-track_solve" "$BASELINE/bench/track_solve/track_solve" \
                "$clip"/frame.*)
            base=$(measure "$name-baseline" "$BASELINE/Host/vantage-run" --frames "$clip" "${cache[@]}" \
                --press "Track Features" --press "Solve Camera" --press "Create Scene" \
                --save-json "$work/$name-baseline.json")
            row "baseline's job (BASELINE):" "$base"
            row "baseline's track_solve:" "$bts"
        fi
        if [[ ${STAGES:-0} == 1 ]]; then
            builds=("$build")
            [[ -n ${BASELINE:-} ]] && builds+=("$BASELINE")
            for stage_build in "${builds[@]}"; do
                who="this build"
                [[ $stage_build == "$build" ]] || who="baseline"
                srun="$stage_build/Host/vantage-run"
                tag="$name-stages-$( [[ $who == baseline ]] && echo b || echo t)"
                st=$(measure "$tag-track" "$srun" --frames "$clip" "${cache[@]}" \
                    --press "Track Features" --save-json "$work/$tag-tracked.json")
                ss=$(measure "$tag-solve" "$srun" --load-json "$work/$tag-tracked.json" \
                    --press "Solve Camera" --save-json "$work/$tag-solved.json")
                sc=$(measure "$tag-scene" "$srun" --load-json "$work/$tag-solved.json" --answer yes \
                    --press "Create Scene")
                sl=$(measure "$tag-load" "$srun" --load-json "$work/$tag-tracked.json")
                row "$who, Track Features:" "$st"
                row "$who, Solve Camera (with load):" "$ss"
                row "$who, Create Scene (with load):" "$sc"
                row "$who, loading the tracked:" "$sl"
            done
        fi
        row "effect's job (vantage-run):" "$job"
        row "track_solve:" "$ts"
        row "track_solve --backward:" "$tsb"
        row "Create Scene (its own run):" "$scene"
        row "loading the saved composition:" "$loaded"
        read -r jw _ _ jc <<<"$job"
        read -r tw _ _ tc <<<"$ts"
        read -r sw _ _ sc <<<"$scene"
        read -r lw _ _ lc <<<"$loaded"
        awk -v j="$jw" -v t="$tw" -v s="$sw" -v l="$lw" 'BEGIN {
            w = s - l; if (w < 0) w = 0
            printf "  job / (track_solve + scene writing %.1f s): %.2f\n", w, j / (t + w) }'
        awk -v j="$jc" -v t="$tc" -v s="$sc" -v l="$lc" 'BEGIN {
            w = s - l; if (w < 0) w = 0
            printf "  the same in processor time (scene writing %.1f s): %.2f\n", w, j / (t + w) }'
        # The job's Track Features also tracks back from the last frame;
        # track_solve does that only with --backward: the same analysis.
        read -r bw _ _ bc <<<"$tsb"
        awk -v j="$jw" -v t="$bw" -v s="$sw" -v l="$lw" -v jc="$jc" -v tc="$bc" -v sc="$sc" \
            -v lc="$lc" 'BEGIN {
            w = s - l; if (w < 0) w = 0; wc = sc - lc; if (wc < 0) wc = 0
            printf "  job / (track_solve --backward + scene writing): %.2f, in processor time %.2f\n",
                j / (t + w), jc / (tc + wc) }'
        grep -E "^  (tracks|solved cameras|average error):" "$work/$name-job.log" || true
        "$compare" "$work/$name.json" "$clip/cameras.json" | tail -n +3 || true
        if [[ -n ${BASELINE:-} ]]; then
            read -r bw bp _ <<<"$base"
            read -r jw jp _ <<<"$job"
            awk -v j="$jw" -v b="$bw" -v p="$jp" -v q="$bp" 'BEGIN {
                printf "  job / baseline'"'"'s job: %.2f in time, %.2f in peak memory\n", j / b, p / q }'
            grep -E "^  (tracks|solved cameras|average error):" "$work/$name-baseline.log" |
                sed 's/^  /  baseline: /' || true
            "$compare" "$work/$name-baseline.json" "$clip/cameras.json" | tail -n +3 |
                sed 's/^  /  baseline: /' || true
        fi
    done
done
