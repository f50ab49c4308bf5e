#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on its seed corpus.
#   fuzz/run.sh [build folder, default build-fuzz] [seconds per target, default 60]
# New inputs go to a scratch corpus; findings are kept in fuzz-findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-60}
findings=$root/fuzz-findings
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

status=0
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  seeds=$root/fuzz/corpus/$name
  mkdir -p "$scratch/$name"
  echo "== $name: ${seconds} s on $(ls "$seeds" | wc -l) seeds"
  if ! (cd "$scratch" && "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$findings/$name-" "$scratch/$name" "$seeds" 2>&1 |
        grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==|SUMMARY|artifact)'); then
    :
  fi
  if ls "$findings/$name-"* >/dev/null 2>&1; then
    echo "!! $name found a failing input: $(ls "$findings/$name-"*)"
    status=1
  fi
done
exit $status
