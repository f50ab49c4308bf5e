#!/usr/bin/env bash
# Checks the arithmetic of bench/compare.sh's table on a short run: each j0
# row's floor is the larger of its task's cp row and its one-thread row over
# the usable cores, its "vs floor" the row over that floor, every other row
# has none; each engine-interface row has both times (api_bench fails a row
# whose chunked output differs from one call's), its ratio is chunks over one
# call, and each interface target is the largest of its case; each target of
# the pairs beyond the table and of the dither rows, on one thread and on every
# core, is its peer's row over its own with the right verdict. Times are not
# judged.
#
#   bench/compare_check.sh BUILD_DIR
set -euo pipefail
export LC_ALL=C

[[ $# -eq 1 ]] || {
    echo "usage: bench/compare_check.sh BUILD_DIR" >&2
    exit 2
}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
report=$(mktemp)
trap 'rm -f "$report"' EXIT

# Two usable cores, so that the one-thread rows over the cores can outweigh cp.
pin=()
command -v taskset >/dev/null && taskset -c 0-1 true 2>/dev/null && pin=(taskset -c 0-1)
"${pin[@]}" "$here/compare.sh" --build "$1" --no-build --minutes 0.05 --runs 1 --plain-runs 0 >"$report" 2>/dev/null

awk '
function fail(why) { print "compare_check: " why; bad = 1 }
function near(a, b, slack) { return a - b <= slack && b - a <= slack }
function trim(s) { gsub(/^ +| +$/, "", s); return s }
/^CPU: / { if (match($0, /\(([0-9]+) usable\)/)) usable = substr($0, RSTART + 1, RLENGTH - 9) + 0 }
/^\| task / { main = 1; next }
/^\| engine, samples / { api = 1; next }
/^\|--/ { next }
main && /^\| / {
    split($0, f, "|")
    task = trim(f[2]); label = trim(f[3]); t = trim(f[4]); floor = trim(f[8]); vs = trim(f[9])
    median[task "|" label] = t + 0
    median_text[task "|" label] = t
    rows[++n] = task "|" label
    floor_of[task "|" label] = floor
    vs_of[task "|" label] = vs
    next
}
main && !/^\|/ { main = 0 }
api && /^\| / {
    split($0, f, "|")
    c = trim(f[2]); one = trim(f[4]); chunks = trim(f[5]); r = trim(f[6])
    # api_bench fails a row whose chunked output differs from its one call.
    if (one !~ /^[0-9.]+$/ || chunks !~ /^[0-9.]+$/) fail("interface row without times: " $0)
    if (one != "-" && chunks != "-" && one + 0 > 0 && !near(r + 0, chunks / one, 0.006)) fail("interface ratio " c ": " r " is not " chunks " / " one)
    if (r == "-") { worst[c] = "-"; next }
    if (!(c in worst) || (worst[c] != "-" && r + 0 > worst[c])) worst[c] = r + 0
    next
}
api && !/^\|/ { api = 0 }
# A target line: its value and its verdict ("" when it has none).
function target_line() {
    if ($NF != "met") { value = $NF; verdict = "" }
    else if ($(NF - 1) == "NOT") { value = $(NF - 2); verdict = "NOT met" }
    else { value = $(NF - 1); verdict = "met" }
}
/: chunks of 64 \/ one call \(goal <= 1.3\)/ {
    target_line()
    c = $1; sub(/:$/, "", c)
    if (!(c in worst)) fail("an interface target without rows: " c)
    else if (value == "-" || worst[c] == "-") { if (value != worst[c]) fail("interface target " c ": " value ", not " worst[c]) }
    else if (!near(value + 0, worst[c], 0.0001)) fail("interface target " c ": " value " is not the largest ratio " worst[c])
    if (value != "-" && verdict != (value + 0 <= 1.3 ? "met" : "NOT met")) fail("verdict wrong: " $0)
    targets++
}
# The rate formats list: "  KEY MEDIAN RATIO" lines.
/^  rfmt-[^ ]+ +[0-9.]+ +[0-9.-]+$/ { format_median[$1] = $2; format_rows++; next }
# peer / ours from the two medians as printed, to two places.
function check_ratio(what, peer, ours) {
    target_line()
    # A missing or failed row, or a zero time, gives "-".
    if (peer !~ /^[0-9.]+$/ || ours !~ /^[0-9.]+$/ || ours + 0 <= 0) {
        if (value != "-") fail(what ": " value " without both times")
        return
    }
    want = peer / ours
    slack = 0.0051 + want * (0.0005 / peer + 0.0005 / ours)
    if (!near(value + 0, want, slack)) fail(what ": " value " is not " peer " / " ours)
    at_least = $0 ~ /\(goal >= 1\)/
    if (verdict != ((at_least ? value + 0 >= 1 : value + 0 > 1) ? "met" : "NOT met")) fail("verdict wrong: " $0)
}
# The pairs beyond the table: "A -> B: PEER / ratemill pP[ j0] (goal ...)", against the rows of its table.
/^  [0-9]+ -> [0-9]+: .* \/ ratemill p[0-9]( j0)? \(goal / {
    task = $0; sub(/^  /, "", task); sub(/:.*$/, "", task)
    peer = $0; sub(/^[^:]*: /, "", peer); sub(/ \/ ratemill.*$/, "", peer)
    p = $0; sub(/^.* \/ ratemill /, "", p); sub(/ \(goal.*$/, "", p)
    j0 = p ~ / j0$/; sub(/ j0$/, "", p)
    peer_row["sox rate -v"] = "sox -D -b 24 rate -v"; peer_row["sox rate -h"] = "sox -D -b 24 rate -h"
    peer_row["ffmpeg soxr precision=28"] = "ffmpeg soxr precision=28, s24"
    peer_row["ffmpeg default"] = "ffmpeg aresample (default), s24"
    ours = "ratemill " p " b24" (j0 ? " j0, " usable " threads" : "")
    if (!(peer in peer_row)) { fail("pair target of an unknown peer: " $0); next }
    check_ratio("pair target " task ", " peer " / " ours, median_text[task "|" peer_row[peer]], median_text[task "|" ours])
    pair_targets++
    pair_j0_targets += j0
}
# The dither rows: "24 -> 16 bits: PEER / ratemill b16 p3[ j0] (goal > 1)".
/^  24 -> 16 bits: / {
    peer = $0; sub(/^  24 -> 16 bits: /, "", peer); sub(/ \/ ratemill.*$/, "", peer)
    dither_key["sox -b 16 rate -v dither"] = "rfmt-s24-16:sox"
    dither_key["ffmpeg soxr 28, triangular"] = "rfmt-s24-16:ff-soxr28"
    ours = $0 ~ /ratemill b16 p3 j0 / ? "rfmt-s24-16:p3-j0" : "rfmt-s24-16:p3"
    if (!(peer in dither_key)) { fail("dither target of an unknown peer: " $0); next }
    check_ratio("dither target " peer " / " ours, format_median[dither_key[peer]], format_median[ours])
    dither_targets++
    dither_j0_targets += ours ~ /j0$/
}
/\/ its floor \(goal <= 1.5\)/ {
    target_line()
    if (value != "-" && verdict != (value + 0 <= 1.5 ? "met" : "NOT met")) fail("verdict wrong: " $0)
    floor_targets++
}
END {
    if (usable < 1) fail("no usable core count in the CPU line")
    for (i = 1; i <= n; i++) {
        key = rows[i]; split(key, k, "|")
        if (k[2] ~ /j0 \(|--jobs=0/) {
            one = k[2]; sub(/ j0 \(.*$/, "", one); sub(/ --jobs=0 \(.*$/, "", one)
            cp = k[1] "|cp --reflink=never (floor)"
            if (!(cp in median) || !((k[1] "|" one) in median)) { fail("no cp or one-thread row for " key); continue }
            if (floor_of[key] !~ /^[0-9.]+$/) { fail("no floor for " key); continue }
            j1 = median[k[1] "|" one] / usable
            want = j1 > median[cp] ? j1 : median[cp]
            if (!near(floor_of[key] + 0, want, 0.0006)) fail("floor of " key ": " floor_of[key] ", not " want)
            if (!near(vs_of[key] + 0, median[key] / floor_of[key], 0.006)) fail("vs floor of " key ": " vs_of[key])
            if (k[2] !~ "\\(" usable "( threads)?\\)") fail("thread count in " key " is not " usable)
            j0_rows++
        } else if (floor_of[key] != "" || vs_of[key] != "") {
            fail("a floor on a row that is not j0: " key)
        }
    }
    if (j0_rows != 4) fail(j0_rows + 0 " j0 rows, not 4")
    # Each pair and dither target on one thread and on every core.
    if (pair_targets != 16 || pair_j0_targets != 8) fail(pair_targets + 0 " pair targets, " pair_j0_targets + 0 " of them j0, not 16 and 8")
    if (format_rows > 0 && (dither_targets != 4 || dither_j0_targets != 2)) fail(dither_targets + 0 " dither targets, " dither_j0_targets + 0 " of them j0, not 4 and 2")
    if (floor_targets != 4) fail(floor_targets + 0 " floor targets, not 4")
    cases = 0
    for (c in worst) cases++
    if (targets + 0 != cases) fail(targets + 0 " interface targets for " cases " cases")
    exit bad
}' "$report" || {
    echo "compare_check: the report was:" >&2
    cat "$report" >&2
    exit 1
}
echo "compare_check: the floors and ratios of $(grep -c '^| ' "$report") rows add up"
