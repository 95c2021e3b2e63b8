#!/usr/bin/env bash
# Runs every libFuzzer target long: until it has run --runs inputs (10 million by default) or
# for --seconds (3600), whichever comes first. Each target starts from its seed corpus
# (fuzz/corpus/<name>/) plus what earlier soaks found (build/fuzz-soak/<name>/corpus, kept). An
# input that crashes, hangs (longer than --timeout seconds, 30 by default: a soak that runs at
# low priority beside other work can wait that long for a core) or runs out of memory is copied
# into fuzz/corpus/<name>/ as regression-<kind>-<sha1>, so that every later fuzz run
# (tools/test-all.sh) replays it.
#
#   tools/fuzz-soak.sh [--runs N] [--seconds S] [--timeout S] [--only NAME] [--no-build] [--resume]
#
# --resume skips the targets whose last soak (build/fuzz-soak/<name>/result) ended well after
# --runs inputs or --seconds, and shows that result in the table: a soak cut short (the machine
# was needed) goes on with the next target.
# Prints a table, then one line per target a script can read:
#   fuzz,<target>,<executions>,<seconds>,<exec/s>,<coverage>,<new crashers>,<ok|FAILED>
# Exit status 1 when a target found a crasher.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=10000000
seconds=3600
timeout=30
only=
build=1
resume=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --resume) resume=1; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) echo "fuzz-soak: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
    -DCORVANE_WERROR=OFF >/dev/null || exit 1
  cmake --build build/fuzz -j2 ${only:+--target fuzz_$only} >/dev/null || exit 1
fi

soak=build/fuzz-soak
mkdir -p "$soak"
results=()
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  work=$soak/$name
  if [ "$resume" = 1 ] && [ -f "$work/result" ]; then
    IFS=, read -r _ _ done_execs done_seconds _ _ _ done_result <"$work/result"
    if [ "$done_result" = ok ] && { [ "$done_execs" -ge "$runs" ] || [ "$done_seconds" -ge "$seconds" ]; }; then
      results+=("$(cat "$work/result")")
      continue
    fi
  fi
  mkdir -p "$work/corpus" "$work/artifacts"
  rm -f "$work/artifacts/"*
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=
  echo "=== $name: up to $runs runs or ${seconds}s" >&2
  start=$(date +%s)
  "$target" -runs="$runs" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" ${seeds:+"$seeds"} >"$work/log" 2>&1
  rc=$?
  elapsed=$(( $(date +%s) - start ))
  execs=$(awk -F': *' '/stat::number_of_executed_units/ {n=$NF} END {print n+0}' "$work/log")
  rate=$(awk -F': *' '/stat::average_exec_per_sec/ {n=$NF} END {print n+0}' "$work/log")
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1 | awk '{print $2+0}')
  found=0
  for artifact in "$work/artifacts/"*; do
    [ -f "$artifact" ] || continue
    kind=$(basename "$artifact" | cut -d- -f1)
    sum=$(sha1sum "$artifact" | cut -c1-16)
    mkdir -p "fuzz/corpus/$name"
    cp "$artifact" "fuzz/corpus/$name/regression-$kind-$sum"
    found=$((found + 1))
  done
  result=ok
  if [ "$found" -gt 0 ] || [ "$rc" -ne 0 ]; then
    result=FAILED
    status=1
    tail -n 30 "$work/log" >&2
  fi
  results+=("fuzz,$name,$execs,$elapsed,$rate,${cov:-0},$found,$result")
  echo "fuzz,$name,$execs,$elapsed,$rate,${cov:-0},$found,$result" >"$work/result"
done

printf '%-22s %14s %9s %10s %9s %9s %s\n' target executions seconds exec/s coverage crashers result
for line in "${results[@]}"; do
  IFS=, read -r _ name execs elapsed rate cov found result <<<"$line"
  printf '%-22s %14s %9s %10s %9s %9s %s\n' "$name" "$execs" "$elapsed" "$rate" "$cov" "$found" "$result"
done
for line in "${results[@]}"; do echo "$line"; done
exit $status
