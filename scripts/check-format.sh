#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted as .clang-format says, naming the files and
# the command that formats them. Every tracked file is checked, so a file changed without being
# formatted fails whoever changed it. Pass file names to check only those.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files '*.cpp' '*.h'); fi
[ ${#files[@]} -gt 0 ] || exit 0
# One clang-format run over every file; its warnings begin with the file's name.
mapfile -t unformatted < <(clang-format --dry-run "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} file(s) not formatted:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "Format them with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
