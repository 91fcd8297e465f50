#!/usr/bin/env bash
# Fails, naming each file, when a tracked C++ source or header is out of the
# repository's style (.clang-format). Uses Debian's clang-format 14, the
# version the style was set with: another version formats some constructs
# otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

formatter=${CLANG_FORMAT:-}
if [ -z "$formatter" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
      formatter=$candidate
      break
    fi
  done
fi
if [ -z "$formatter" ]; then
  echo "check-format: clang-format not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
if ! "$formatter" --version | grep -q 'version 14\.'; then
  echo "check-format: $("$formatter" --version) is not version 14" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c' '*.hpp' '*.cpp.in')
# One formatter per batch of files; a violation is reported as
# "path:line:column: error: ...", so the paths come from its messages.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 64 -P 4 "$formatter" --style=file --dry-run -Werror >/dev/null 2>"$log" ||
  status=$?
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: .*/\1/p' "$log" | sort -u)
if [ "$status" -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  # The formatter failed without naming a file out of style.
  cat "$log" >&2
  echo "check-format: $formatter failed (status $status)" >&2
  exit 2
fi
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) out of style (clang-format -i fixes them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files in style"
