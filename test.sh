#!/usr/bin/env bash
# Builds Tikora and passes every test: once in a normal build, once more under AddressSanitizer
# and UndefinedBehaviorSanitizer in a build folder of its own, after checking that every C++ file
# is formatted. Exits non-zero on any failure. Prints how long each phase took and the slowest
# tests of each suite, so that a slow addition shows when it lands (docs/testing.md).
set -euo pipefail
cd "$(dirname "$0")"

phase_name=
phase_start=$SECONDS
phase_lines=()
phase() {  # name: ends the phase running (if any) and begins the one named
  if [ -n "$phase_name" ]; then
    phase_lines+=("$(printf '  %-24s %4d:%02d' "$phase_name" $(((SECONDS - phase_start) / 60)) \
      $(((SECONDS - phase_start) % 60)))")
  fi
  phase_name=$1
  phase_start=$SECONDS
}
report_phases() {
  local status=$?
  if [ "$status" -ne 0 ]; then phase_name+=" (failed)"; fi
  phase ""
  echo "== time per phase"
  printf '%s\n' "${phase_lines[@]}"
  printf '  %-24s %4d:%02d\n' total $((SECONDS / 60)) $((SECONDS % 60))
}
trap 'report_phases; remove_run_folder' EXIT

phase "dependencies"
./scripts/install-deps.sh

phase "format check"
echo "== formatting"
./scripts/check-format.sh

jobs=$(nproc)
build() {  # build-folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTIKORA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
# The ten slowest tests of a ctest output file. awk reads to the end (no early close that would
# end the pipe's writers with SIGPIPE).
slowest_tests() {
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$1" |
    sed -E 's/^.*Test +#[0-9]+: (.*[^ .]) +\.{3,}.* ([0-9.]+) sec.*$/\2 \1/
            s/  # GetParam\(\) = .*(\.de_DE)$/\1/; s/  # GetParam\(\) = .*$//' |
    sort -rn | awk 'NR <= 10 { printf "  %8.1f s  %s\n", $1, $2 }'
}
# The tests make their folders under TMPDIR (tests/test_folder.h): a folder of this run on the
# memory file system when the machine has one with room (the engine's fdatasync after each commit
# is free there and cost most of the suite's time on a disk), else the usual /tmp. Open to every
# user like /tmp: the tests' database server runs as another user.
run_folder=${TMPDIR:-/tmp}
make_run_folder() {
  local free_kb
  free_kb=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
  if [ -w /dev/shm ] && [ "${free_kb:-0}" -gt 4000000 ]; then
    run_folder=$(mktemp -d /dev/shm/tikora-tests.XXXXXX)
    chmod 1777 "$run_folder"
  fi
}
remove_run_folder() {
  case "$run_folder" in /dev/shm/tikora-tests.*) rm -rf "$run_folder" ;; esac
}
# Most tests wait on processes, servers and files rather than compute, so ctest runs twice as
# many at once as there are cores; the heavy ones count for more (PROCESSORS) and those that
# must not share the machine hold a resource lock (tests/CMakeLists.txt).
suite() {  # build-folder
  local dir=$1 log=$1/ctest-output.txt
  (cd "$dir" && TMPDIR=$run_folder ctest --output-on-failure -j$((jobs * 2)) --timeout 900) |
    tee "$log"
  echo "== slowest tests of $dir"
  slowest_tests "$log" || true
}

make_run_folder
echo "== build and test (RelWithDebInfo)"
phase "build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
phase "suite"
suite build
cmake --install build --prefix build/dist >/dev/null

echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
phase "sanitizer build"
# Line tables are all that a sanitizer's stack trace reads (-g1): full debug information only
# made the objects and the link several times larger.
build build-asan -DCMAKE_BUILD_TYPE=Debug -DTIKORA_SANITIZE=ON -DTIKORA_BENCH=OFF \
  -DTIKORA_E2E=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
phase "sanitizer suite"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  suite build-asan
echo "== all tests passed"
