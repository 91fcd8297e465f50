#!/usr/bin/env bash
# Installs the dependencies, configures, builds on all cores and runs the suite.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
jobs=$(nproc 2>/dev/null || echo 4)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" --parallel "$jobs"
cd "$build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ctest --output-on-failure --parallel "$jobs" --timeout 600 2>&1 | tee "$log"; [[ ${PIPESTATUS[0]} -eq 0 ]]; then
    exit 0
fi
# LeakSanitizer's tracer can crash at the exit of a process whose threads are
# ending, after the test itself passed. Only when every failed test shows that
# crash are those tests run once more; any other failure stands.
crash="LeakSanitizer has encountered a fatal error"
failed=$(awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
                  name = $4; bad = ($0 ~ /\*\*\*|Failed|Timeout|Exception/) }
              bad && index($0, CRASH) { crashed[name] = 1 }
              /^The following tests FAILED:/ { listing = 1; next }
              listing && /^[[:space:]]+[0-9]+ - / { n++; if (!($3 in crashed)) other = 1; names = names "|" $3 }
              END { if (n && !other) print substr(names, 2) }' CRASH="$crash" "$log")
[[ -n $failed ]] || exit 1
echo "== again, after the leak checker's crash at exit: $failed"
ctest --output-on-failure --timeout 600 -R "^(${failed//./\\.})\$"
