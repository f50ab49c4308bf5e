#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on its seed corpus.
#   fuzz/run.sh [build folder, default build-fuzz] [seconds per target, default 60]
# New inputs go to a scratch corpus, never into the committed seeds; failing
# inputs are kept in fuzz-findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-fuzz}" && pwd)
seconds=${2:-60}
findings=$root/fuzz-findings
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

targets=("$build"/fuzz/*_fuzz)
[ -x "${targets[0]}" ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }

status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  seeds=$root/fuzz/corpus/$name
  mkdir -p "$scratch/$name"
  echo "== $name: ${seconds} s on $(find "$seeds" -type f | wc -l) seeds"
  log=$scratch/$name.log
  if (cd "$scratch" && "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$name-" "$scratch/$name" "$seeds") >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" | sed 's/^/   /'
    echo "   corpus after the run: $(find "$scratch/$name" -type f | wc -l) new inputs"
  else
    tail -40 "$log"
    echo "!! $name failed; inputs in $findings"
    status=1
  fi
done
exit $status
