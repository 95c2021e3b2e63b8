#!/usr/bin/env bash
# Builds and runs every test: ctest in a normal build, again under AddressSanitizer +
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and each libFuzzer
# target briefly on its seed corpus. The browser tests (Debian Chromium through playwright-core)
# run in the normal build. Installs missing Debian and node packages first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${CORVANE_JOBS:-$(nproc)}
fuzz_seconds=${CORVANE_FUZZ_SECONDS:-5}

# Each step's heading says when it began, in seconds since the start.
began=$SECONDS
at() { echo "[$((SECONDS - began)) s]"; }

tools/install-deps.sh

passed=0
failed=0
count_ctest() {  # reads ctest's closing line "N% tests passed, F tests failed out of T"
  local log=$1 line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  [ -n "$line" ] || return 0
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

status=0
run_config() {  # name, ctest arguments..., -- cmake arguments... [-- build targets...]
  local name=$1; shift
  local ctest_args=() cmake_args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=("$@")
  echo "=== $name build $(at)"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON "${cmake_args[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "build/$name" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "build/$name" -j "$jobs"
  fi
  echo "=== $name tests $(at)"
  local log="$top/build/$name/ctest.log"
  if ! (cd "build/$name" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}" 2>&1 | tee "$log"; exit "${PIPESTATUS[0]}"); then
    status=1
  fi
  count_ctest "$log"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The sanitizer builds compile the network code and its tests in unity groups (CORVANE_UNITY):
# the Asio and Beast templates those files share are then instrumented once per group. The
# normal build compiles every file alone, as a user's build does, so a missing include still
# shows.
# Line tables (-g1) are enough for the stack traces of failing tests and compile a quarter
# faster than full debug information; the sanitizer builds use -O1, as the sanitizers advise,
# which halves their compile time against -O2.
test_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

run_config release -- -DCORVANE_SANITIZE= "${test_flags[@]}"
# The 70 s soak session runs once, in the normal build.
run_config asan -LE soak -- -DCORVANE_SANITIZE=address,undefined -DCORVANE_BENCH=OFF -DCORVANE_UNITY=ON "${sanitizer_flags[@]}"
# Only the programs that hold concurrency tests are built for ThreadSanitizer.
run_config tsan -R 'Concurrency' -- -DCORVANE_SANITIZE=thread -DCORVANE_BENCH=OFF -DCORVANE_UNITY=ON "${sanitizer_flags[@]}" \
  -- platform_tests session_tests media_tests control_tests host_tests tiltrix_tests receiver_tests \
  reliability_tests

echo "=== fuzz build $(at)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
  -DCORVANE_WERROR=OFF "${sanitizer_flags[@]}" >/dev/null
cmake --build build/fuzz -j "$jobs"
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  corpus_seed=fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus_seed" ] && cp -r "$corpus_seed/." "$work/"
  echo "=== fuzz $name (${fuzz_seconds}s)"
  if "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       "$work" >"build/fuzz/$name.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); status=1
    tail -n 40 "build/fuzz/$name.log"
  fi
  rm -rf "$work"
done

echo "all: $passed passed, $failed failed $(at)"
exit $status
