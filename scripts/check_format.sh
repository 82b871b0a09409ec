#!/usr/bin/env bash
# Checks that every C++ file of ours (the tracked *.cpp and *.h files outside third_party/) is
# formatted as the root .clang-format says, with Debian's clang-format; names every file that
# is not and fails. `clang-format -i FILE...` formats them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
    echo "clang-format is not installed (scripts/setup.sh --test installs it)" >&2
    exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' ':!:third_party/')
else
    mapfile -d '' files < <(find . \( -path ./.deps -o -path ./build -o -path ./third_party \) \
                                 -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
((${#files[@]})) || { echo "no C++ files found" >&2; exit 1; }

# Every file that differs gets "<file>:<line>:<column>: error: code should be clang-formatted".
status=0
report=$(printf '%s\0' "${files[@]}" |
         xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 >/dev/null) || status=$?
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
              <<<"$report" | sort -u)
if [[ -n "$unformatted" ]]; then
    echo "These files differ from .clang-format ($(clang-format --version)):"
    sed 's/^/  /' <<<"$unformatted"
    echo "Format them with: clang-format -i FILE..."
    exit 1
fi
if ((status != 0)); then
    echo "$report" >&2
    echo "clang-format failed" >&2
    exit 1
fi
echo "${#files[@]} C++ files formatted as .clang-format says"
