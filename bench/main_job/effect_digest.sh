#!/usr/bin/env bash
# Fingerprints of the effect's job through vantage-run: Track Features, Solve
# Camera and Create Scene on rendered clips (free, rotating, zoom, matte) at
# 1, 4 and 15 workers (the processors the runner may use), one line per clip
# and count. Two builds whose lines are equal track and solve alike, bit for
# bit; the saved data stamp, which is a clock value, is left out. Not a test:
# it prints digests to compare by hand.
#
# Usage: bench/main_job/effect_digest.sh [work-folder]
#   BUILD: the build folder (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${1:-$(mktemp -d)}
run="$build/Host/vantage-run"
render="$build/tools/render_clip/render_clip"
mkdir -p "$work"
[[ -d $work/free ]] || "$render" --path free --frames 60 --size 640x360 "$work/free" >/dev/null
[[ -d $work/tripod ]] || "$render" --path rotating --frames 60 --size 640x360 "$work/tripod" >/dev/null
[[ -d $work/zoom ]] ||
    "$render" --path zoom --frames 60 --size 640x360 --zoom 24:48 "$work/zoom" >/dev/null
[[ -d $work/matte ]] ||
    "$render" --path free --matte --frames 40 --size 640x360 "$work/matte" >/dev/null
for clip in free tripod zoom matte; do
    case $clip in
        tripod) settings=(--set "Camera Motion=Rotation Only") ;;
        zoom) settings=(--set "Focal Length Type=Unknown Varying") ;;
        matte) settings=(--layer "box=$work/matte/matte" --set "Matte Source=Matte Luminance"
            --set "Matte Layer=box") ;;
        *) settings=() ;;
    esac
    for workers in 1 4 15; do
        out="$work/$clip-$workers"
        status=0
        taskset -c "0-$((workers - 1))" "$run" --frames "$work/$clip" "${settings[@]}" \
            --press "Track Features" --press "Solve Camera" --press "Create Scene" \
            --save-json "$out.json" --print-camera=json >"$out.camera" 2>"$out.log" || status=$?
        /usr/bin/python3 - "$out.json" "$out.camera" "$clip" "$workers" "$status" <<'PY'
import hashlib, json, sys
doc = json.load(open(sys.argv[1]))
for p in doc["effect"]["params"]:
    if p.get("name") == "serialDataVersion":
        p.pop("text", None)
        p.pop("flat", None)
digest = lambda o: hashlib.sha1(json.dumps(o, sort_keys=True).encode()).hexdigest()[:12]
camera = hashlib.sha1(open(sys.argv[2], "rb").read()).hexdigest()[:12]
print(sys.argv[3], sys.argv[4], "status", sys.argv[5], "params", digest(doc["effect"]["params"]),
      "composition", digest(doc["composition"]), "run", digest(doc["run"]), "camera", camera)
PY
    done
done
