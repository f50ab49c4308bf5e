#!/usr/bin/env bash
# Runs every fuzz target on its seed corpus, for a bounded time or for a
# number of inputs, in one or several fuzzing processes side by side.
#   fuzz/run.sh [build folder, default build-fuzz] [seconds per target, default 60]
#   fuzz/run.sh [build folder] --runs N [--jobs J]
#   fuzz/run.sh [build folder] [seconds] --jobs J
# --runs N: N inputs per target in all, then stop (no time limit).
# --jobs J: J fuzzing processes per target at once (libFuzzer's -jobs and
#           -workers), sharing the inputs of --runs or each running the seconds.
# CI runs the bounded form: fuzz/run.sh build-fuzz 60 (a minute per target).
# The release run, at least 10 M inputs per target:
#   fuzz/run.sh build-fuzz --runs 10000000 --jobs 6
# which takes a few minutes per target at 2000 and more inputs a second per
# process; the README ("Sanitizers and fuzzing") quotes one such run.
# For each target it prints the inputs run, the inputs a second of each
# process, the wall time and the new inputs found. New inputs go to a scratch
# corpus, never into the committed seeds; failing inputs are kept in
# fuzz-findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=60
runs=
jobs=1
positional=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?--runs needs a number of inputs}; shift 2 ;;
    --jobs) jobs=${2:?--jobs needs a number of processes}; shift 2 ;;
    -*) echo "fuzz/run.sh: unknown option $1 (see the comment at the top of fuzz/run.sh)" >&2; exit 2 ;;
    *)
      case $positional in
        0) build=$1 ;;
        1) seconds=$1 ;;
        *) echo "fuzz/run.sh: too many arguments: $1" >&2; exit 2 ;;
      esac
      positional=$((positional + 1)); shift ;;
  esac
done
for number in "$seconds" "$jobs" ${runs:+"$runs"}; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/run.sh: not a positive whole number: $number" >&2; exit 2; }
done
build=$(cd "$build" && pwd)
findings=$root/fuzz-findings
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

targets=("$build"/fuzz/*_fuzz)
[ -x "${targets[0]}" ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }

# The limit of each process: its share of the inputs, or the time.
if [ -n "$runs" ]; then
  limit=(-runs=$(((runs + jobs - 1) / jobs)))
  what="$runs inputs in $jobs process(es)"
else
  limit=(-max_total_time="$seconds")
  what="${seconds} s in $jobs process(es)"
fi
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")

# Sums one final statistic over the logs of a target's processes.
stat_sum() { grep -ah "^stat::$1:" "${@:2}" | awk '{ s += $2 } END { print s + 0 }'; }

status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  seeds=$root/fuzz/corpus/$name
  work=$scratch/$name-work
  mkdir -p "$scratch/$name" "$work"
  echo "== $name: $what on $(find "$seeds" -type f | wc -l) seeds"
  started=$(date +%s)
  if (cd "$work" && "$target" "${limit[@]}" "${parallel[@]}" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$name-" "$scratch/$name" "$seeds") >"$work/main.log" 2>&1; then
    ok=1
  else
    ok=0
  fi
  elapsed=$(($(date +%s) - started))
  # With -jobs each process writes fuzz-<n>.log; alone, its output is main.log.
  logs=("$work"/fuzz-*.log)
  [ -e "${logs[0]}" ] || logs=("$work/main.log")
  if [ $ok = 1 ]; then
    executed=$(stat_sum number_of_executed_units "${logs[@]}")
    rates=$(grep -ah '^stat::average_exec_per_sec:' "${logs[@]}" | awk '{ printf "%s%s", sep, $2; sep = " " }')
    echo "   inputs run: $executed in ${elapsed} s; inputs a second per process: $rates"
    echo "   new inputs: $(stat_sum new_units_added "${logs[@]}"); peak memory per process: $(grep -ah '^stat::peak_rss_mb:' "${logs[@]}" | awk '{ if ($2 > m) m = $2 } END { print m + 0 }') MB"
    echo "   corpus after the run: $(find "$scratch/$name" -type f | wc -l) new inputs"
  else
    for log in "${logs[@]}"; do
      if grep -aq 'ERROR: \|runs differ\|SUMMARY: ' "$log"; then
        tail -40 "$log"
      fi
    done
    [ "${logs[0]}" = "$work/main.log" ] || tail -20 "$work/main.log"
    echo "!! $name failed; inputs in $findings"
    status=1
  fi
done
exit $status
