#!/usr/bin/env bash
# Whole-program timings of ratemill and tiltback beside the tools a user would
# pick instead (sox, ffmpeg) and a plain cp of the same file as the floor.
#
#   bench/compare.sh [--build DIR] [--runs N] [--plain-runs N] [--minutes M] [--scratch DIR] [--no-build]
#                    [--tiltback-only | --pairs-only] [--install]
#   bench/compare.sh --batch [--copies N] [--build DIR] [--minutes M] [--scratch DIR] [--no-build]
#
# Sources are made by the build's own generator (wavegen), so every machine
# times the same bytes. Each row is the median wall-clock time of N runs; the
# peak resident set comes from GNU time. Peers that are missing are listed
# with the command that installs them and their rows skipped; --install
# installs them with apt-get (as root) instead.
set -euo pipefail
export LC_ALL=C # a '.' decimal separator in EPOCHREALTIME and awk

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
runs=5
plain_runs=1
minutes=10
scratch_parent=/tmp
do_build=1
batch=0
copies=$((2 * $(nproc)))
tiltback_only=0
pairs_only=0
install=0

usage() {
    cat <<EOF
usage: bench/compare.sh [option ...]

  --build DIR     build folder with the programs (default: build/ in the repo;
                  configured and built when missing, brought up to date otherwise)
  --no-build      use the build folder as it is
  --runs N        runs per row, the median is reported (default 5)
  --plain-runs N  runs per row of ratemill on its plain reference loop, which
                  is slow (default 1; 0 leaves those rows out)
  --minutes M     length of each source in minutes (default 10)
  --scratch DIR   where the sources and outputs go (default: a fresh folder
                  under /tmp); a fresh folder is made inside it and removed at exit
  --batch         instead of the table: N copies of the 48000 Hz source converted
                  to 44100 Hz at once, one ratemill run per core (xargs -P nproc);
                  prints the wall time and the hours of audio converted per second
  --copies N      copies for --batch (default: twice the number of cores)
  --tiltback-only only the de-emphasis rows and their targets
  --pairs-only    only the pairs beyond the 32000/44100/48000 Hz table and
                  ratemill's sample formats (with the dither rows), and their targets
  --install       install missing peers (sox, ffmpeg, GNU time) with apt-get;
                  without it they are only listed and their rows skipped
EOF
}

die() {
    echo "compare.sh: $*" >&2
    exit 1
}

while [[ $# -gt 0 ]]; do
    case $1 in
        --build) [[ $# -ge 2 ]] || die "--build needs a folder"; build=$2; shift 2 ;;
        --build=*) build=${1#*=}; shift ;;
        --no-build) do_build=0; shift ;;
        --runs) [[ $# -ge 2 ]] || die "--runs needs a number"; runs=$2; shift 2 ;;
        --runs=*) runs=${1#*=}; shift ;;
        --plain-runs) [[ $# -ge 2 ]] || die "--plain-runs needs a number"; plain_runs=$2; shift 2 ;;
        --plain-runs=*) plain_runs=${1#*=}; shift ;;
        --minutes) [[ $# -ge 2 ]] || die "--minutes needs a number"; minutes=$2; shift 2 ;;
        --minutes=*) minutes=${1#*=}; shift ;;
        --scratch) [[ $# -ge 2 ]] || die "--scratch needs a folder"; scratch_parent=$2; shift 2 ;;
        --scratch=*) scratch_parent=${1#*=}; shift ;;
        --batch) batch=1; shift ;;
        --copies) [[ $# -ge 2 ]] || die "--copies needs a number"; copies=$2; shift 2 ;;
        --copies=*) copies=${1#*=}; shift ;;
        --tiltback-only) tiltback_only=1; shift ;;
        --pairs-only) pairs_only=1; shift ;;
        --install) install=1; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; die "unknown option $1" ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs takes a positive whole number"
[[ $tiltback_only -eq 1 && $pairs_only -eq 1 ]] && die "--tiltback-only and --pairs-only leave nothing to time"
[[ $plain_runs =~ ^[0-9]+$ ]] || die "--plain-runs takes a whole number"
if ! [[ $minutes =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] || ! awk -v m="$minutes" 'BEGIN { exit !(m > 0) }'; then
    die "--minutes takes a positive number"
fi
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%.6g", m * 60 }')

notes=()
note() {
    notes+=("$*")
    echo "compare.sh: $*" >&2
}

# --- The programs -----------------------------------------------------------

build=$(realpath -m "$build")
if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "compare.sh: configuring and building $build" >&2
    if [[ $build == "$repo/build" ]]; then
        (cd "$repo" && cmake --preset default && cmake --build --preset default --parallel "$(nproc)") >&2
    else
        cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2
        cmake --build "$build" --parallel "$(nproc)" >&2
    fi
elif [[ $do_build -eq 1 ]]; then
    cmake --build "$build" --parallel "$(nproc)" >/dev/null || die "the build in $build failed"
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[[ $build_type == Release ]] || note "the build type in $build is '${build_type:-none}', not Release: our rows are not representative"

wavegen="$build/tools/wavegen"
ratemill="$build/resampler/ratemill"
tiltback="$build/deemphasis/tiltback"
ratemill_plain="$build/bench/ratemill_plain"
api_bench="$build/bench/api_bench"
[[ -x $wavegen ]] || die "no generator at $wavegen"
# The cores j0 and --jobs=0 run on (the process's affinity mask, as the programs count them).
if [[ -x $build/bench/usable_cores_count ]]; then
    usable=$("$build/bench/usable_cores_count")
else
    usable=$(nproc)
    note "usable cores from nproc: $build/bench/usable_cores_count is not built"
fi
have_ratemill=0
have_tiltback=0
if [[ -x $ratemill ]]; then have_ratemill=1; else note "ratemill rows skipped: $ratemill is not built"; fi
if [[ -x $tiltback ]]; then have_tiltback=1; else note "tiltback rows skipped: $tiltback is not built"; fi
[[ $tiltback_only -eq 1 ]] && have_ratemill=0
[[ $pairs_only -eq 1 ]] && have_tiltback=0
have_plain=0
if [[ $plain_runs -gt 0 && $tiltback_only -eq 0 && $pairs_only -eq 0 ]]; then
    if [[ -x $ratemill_plain ]]; then have_plain=1; else note "plain-loop rows skipped: $ratemill_plain is not built"; fi
fi

# --- Batch mode: many files at once -----------------------------------------------

# batch_run: converts $copies copies of one source with one ratemill run per core,
# as the README's one-liner does, and prints the aggregate figure.
batch_run() {
    [[ $copies =~ ^[1-9][0-9]*$ ]] || die "--copies takes a positive whole number"
    [[ $have_ratemill -eq 1 ]] || die "--batch needs $ratemill"
    local cores work t0 t1 wall single hours i
    cores=$(nproc)
    mkdir -p "$scratch_parent"
    work=$(mktemp -d "$scratch_parent/compare-batch.XXXXXX")
    # shellcheck disable=SC2064 # the folder is fixed now
    trap "rm -rf '$work'" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    local need_kib free_kib
    need_kib=$(awk -v s="$seconds" -v n="$copies" 'BEGIN { printf "%d", 4 * (48000 + n * 44100) * s / 1024 + 1024 }')
    free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
    [[ $free_kib -ge $need_kib ]] || die "$work has $((free_kib / 1024)) MiB free, $((need_kib / 1024)) MiB needed"
    mkdir -p "$work/in/out"
    echo "compare.sh: making $minutes min at 48000 Hz and $copies links to it" >&2
    "$wavegen" "$work/source.wav" 48000 "$seconds" >/dev/null
    for ((i = 1; i <= copies; i++)); do
        ln "$work/source.wav" "$work/in/take$i.wav"
    done
    # One run alone first, for the speed-up; it also brings the source into the page cache.
    t0=$EPOCHREALTIME
    "$ratemill" "$work/source.wav" "$work/single.wav" q >/dev/null
    t1=$EPOCHREALTIME
    single=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    rm -f "$work/single.wav"
    echo "compare.sh: converting $copies files, $cores at a time" >&2
    t0=$EPOCHREALTIME
    (cd "$work/in" && find . -maxdepth 1 -name '*.wav' -print0 |
        xargs -0 -P "$cores" -I{} "$ratemill" {} out/{} q >/dev/null) || die "a batch run failed"
    t1=$EPOCHREALTIME
    [[ $(find "$work/in/out" -name '*.wav' -size +44c | wc -l) -eq $copies ]] || die "not every file was converted"
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    hours=$(awk -v n="$copies" -v s="$seconds" 'BEGIN { printf "%.3f", n * s / 3600 }')
    local cpu revision
    cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
    revision=$(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)
    echo
    echo "CPU: ${cpu:-unknown}, $cores cores; revision $revision"
    echo "Batch: $copies files of $minutes min, 48000 -> 44100 Hz at p1, xargs -P $cores"
    awk -v n="$copies" -v w="$wall" -v h="$hours" -v t="$single" -v s="$seconds" -v c="$cores" 'BEGIN {
        printf "  wall time                          %9.3f s for %.2f hours of audio\n", w, h
        printf "  audio converted per second         %9.3f hours (%.0f x real time)\n", h / w, n * s / w
        printf "  one file alone                     %9.3f s\n", t
        printf "  speed-up over one at a time        %9.2f x on %d cores\n", n * t / w, c
    }'
}

if [[ $batch -eq 1 ]]; then
    batch_run
    exit 0
fi

# --- The peers ----------------------------------------------------------------

missing=()
command -v sox >/dev/null || missing+=(sox)
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
[[ -x /usr/bin/time ]] || missing+=(time)
if [[ ${#missing[@]} -gt 0 && $install -eq 0 ]]; then
    note "missing: ${missing[*]} (install with: apt-get update && apt-get install ${missing[*]}, or run with --install)"
elif [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $EUID -eq 0 ]] && command -v apt-get >/dev/null; then
        echo "compare.sh: installing ${missing[*]} with apt-get" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y -qq "${missing[@]}" >&2 ||
            { apt-get update -qq >&2 && apt-get install -y -qq "${missing[@]}" >&2; } ||
            note "apt-get could not install ${missing[*]}"
    else
        note "not running as root, so ${missing[*]} not installed"
    fi
fi
have_sox=0
have_ffmpeg=0
if command -v sox >/dev/null; then have_sox=1; else note "sox rows skipped: sox is not installed"; fi
if command -v ffmpeg >/dev/null; then have_ffmpeg=1; else note "ffmpeg rows skipped: ffmpeg is not installed"; fi
timer=()
if [[ -x /usr/bin/time ]]; then
    timer=(/usr/bin/time -o) # completed with the report file and -f %M per run
else
    note "peak RSS not measured: /usr/bin/time (GNU time) is not installed"
fi

# --- Scratch folder and sources -------------------------------------------------

mkdir -p "$scratch_parent"
work=$(mktemp -d "$scratch_parent/compare.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Four sources plus one output of at most the largest.
need_kib=$(awk -v s="$seconds" 'BEGIN { printf "%d", 4 * (32000 + 44100 + 44100 + 48000 + 48000) * s / 1024 + 1024 }')
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[[ $free_kib -ge $need_kib ]] || die "$work has $((free_kib / 1024)) MiB free, $((need_kib / 1024)) MiB needed"

declare -A src
rates=(32000 44100 48000)
[[ $tiltback_only -eq 1 ]] && rates=(44100)
[[ $pairs_only -eq 1 ]] && rates=(44100 48000)
for rate in "${rates[@]}"; do
    src[$rate]="$work/src$rate.wav"
    echo "compare.sh: making $minutes min at $rate Hz" >&2
    "$wavegen" "${src[$rate]}" "$rate" "$seconds" >/dev/null
done
# Music with silences: each second of the signal followed by 5 s of digital
# silence, as between the tracks of a disc.
if [[ $pairs_only -eq 0 ]]; then
    src[gaps]="$work/gaps44100.wav"
    echo "compare.sh: making $minutes min of music with silences at 44100 Hz" >&2
    "$wavegen" "${src[gaps]}" 44100 "$seconds" gaps >/dev/null
fi
out="$work/out.wav"
log="$work/run.log"
rss_file="$work/rss"

# --- Measuring ------------------------------------------------------------------

# One entry per row, in table order.
row_task=()
row_key=()
row_label=()
row_median=()
row_rss=()
declare -A median_of # key -> median seconds, for the ratios
declare -A rss_of    # key -> peak RSS MiB

# measure TASK KEY LABEL COMMAND...: runs COMMAND $measure_runs times (default
# $runs) into $out and records the median wall-clock time and the largest peak RSS.
measure() {
    local task=$1 key=$2 label=$3
    shift 3
    local times=() peak=0 i t0 t1 status kib count=${measure_runs:-$runs}
    echo "compare.sh: $task: $label" >&2
    for ((i = 1; i <= count; i++)); do
        rm -f "$out" "$rss_file"
        status=0
        t0=$EPOCHREALTIME
        if [[ ${#timer[@]} -gt 0 ]]; then
            "${timer[@]}" "$rss_file" -f %M "$@" >"$log" 2>&1 || status=$?
        else
            "$@" >"$log" 2>&1 || status=$?
        fi
        t1=$EPOCHREALTIME
        # ratemill ends with status 0 after some failures, so the output is checked too.
        if [[ $status -ne 0 || ! -s $out ]] || [[ $(stat -c %s "$out") -le 44 ]]; then
            note "$task, $label: failed (status $status): $(grep -v '^[[:space:]]*$' "$log" | tail -n 1 | cut -c 1-120)"
            rm -f "$out"
            row_task+=("$task") row_key+=("$key") row_label+=("$label") row_median+=(failed) row_rss+=(-)
            return 0
        fi
        times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
        if [[ -s $rss_file ]]; then
            kib=$(tail -n 1 "$rss_file")
            [[ $kib =~ ^[0-9]+$ && $kib -gt $peak ]] && peak=$kib
        fi
    done
    rm -f "$out"
    local median rss=-
    median=$(printf '%s\n' "${times[@]}" | sort -g |
        awk '{ t[NR] = $1 } END { printf "%.3f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
    [[ $peak -gt 0 ]] && rss=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
    row_task+=("$task") row_key+=("$key") row_label+=("$label") row_median+=("$median") row_rss+=("$rss")
    median_of[$key]=$median
    rss_of[$key]=$rss
}

ffmpeg_run=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# resample_rows FROM TO OPTION: ratemill at p0..p3 and the resampling peers.
# OPTION is ratemill's output-rate option ("" for 44100 Hz).
resample_rows() {
    local from=$1 to=$2 option=$3 task="$1 -> $2" p
    local in=${src[$from]}
    if [[ $have_ratemill -eq 1 ]]; then
        for p in 0 1 2 3; do
            measure "$task" "$from-$to:p$p" "ratemill p$p" "$ratemill" "$in" "$out" "p$p" ${option:+"$option"} q
        done
    fi
    # One file on every core (j0) beside one thread (j1, the rows above), at p1 and p3.
    if [[ $have_ratemill -eq 1 && $from-$to == 48000-44100 ]]; then
        for p in 1 3; do
            measure "$task" "$from-$to:p$p-j0" "ratemill p$p j0 ($usable threads)" "$ratemill" "$in" "$out" "p$p" j0 q
        done
    fi
    if [[ $have_plain -eq 1 ]]; then
        for p in 0 1 2 3; do
            measure_runs=$plain_runs measure "$task" "$from-$to:plain-p$p" "ratemill p$p, plain loop" \
                "$ratemill_plain" "$in" "$out" "p$p" ${option:+"$option"} q
        done
    fi
    if [[ $have_sox -eq 1 ]]; then
        measure "$task" "$from-$to:sox" "sox -D rate (default, -h)" sox -D "$in" "$out" rate "$to"
        measure "$task" "$from-$to:sox-v" "sox -D rate -v" sox -D "$in" "$out" rate -v "$to"
    fi
    if [[ $have_ffmpeg -eq 1 ]]; then
        measure "$task" "$from-$to:ff" "ffmpeg aresample (swr, default)" \
            "${ffmpeg_run[@]}" -i "$in" -af "aresample=$to" -c:a pcm_s16le "$out"
        measure "$task" "$from-$to:ff-soxr" "ffmpeg aresample soxr precision=33" \
            "${ffmpeg_run[@]}" -i "$in" -af "aresample=$to:resampler=soxr:precision=33" -c:a pcm_s16le "$out"
    fi
    # The j0 rows' floor reads and writes the same source (see deemphasis_rows).
    if [[ $have_ratemill -eq 1 && $from-$to == 48000-44100 ]]; then
        measure "$task" "$from-$to:cp" "cp --reflink=never (floor)" cp --reflink=never "$in" "$out"
    fi
}

if [[ $tiltback_only -eq 0 && $pairs_only -eq 0 ]]; then
    resample_rows 48000 44100 ""
    resample_rows 44100 48000 s48
    resample_rows 44100 32000 s32
    resample_rows 32000 44100 ""
fi

# deemphasis_rows SOURCE TASK: tiltback and the peers on one source. sox's
# deemph works at 44100 Hz only, so every de-emphasis source is at that rate.
deemphasis_rows() {
    local name=$1 task=$2
    local in=${src[$name]}
    if [[ $have_tiltback -eq 1 ]]; then
        measure "$task" "de-$name:fixed" "tiltback 1.0 (fixed gain)" "$tiltback" "$in" "$out" 1.0
        measure "$task" "de-$name:auto" "tiltback A (automatic gain)" "$tiltback" "$in" "$out" A
        measure "$task" "de-$name:exact" "tiltback 1.0 --exact" "$tiltback" "$in" "$out" 1.0 --exact
        measure "$task" "de-$name:exact-j0" "tiltback 1.0 --exact --jobs=0 ($usable)" \
            "$tiltback" "$in" "$out" 1.0 --exact --jobs=0
    fi
    [[ $have_sox -eq 1 ]] && measure "$task" "de-$name:sox" "sox -D deemph" sox -D "$in" "$out" deemph
    [[ $have_ffmpeg -eq 1 ]] && measure "$task" "de-$name:ff" "ffmpeg aemphasis reproduction cd" \
        "${ffmpeg_run[@]}" -i "$in" -af aemphasis=mode=reproduction:type=cd -c:a pcm_s16le "$out"
    # A plain byte copy, never a shared-extent clone, so the floor reads and writes every byte.
    measure "$task" "de-$name:cp" "cp --reflink=never (floor)" cp --reflink=never "$in" "$out"
    return 0
}
if [[ $pairs_only -eq 0 ]]; then
    deemphasis_rows 44100 "de-emphasis 44100"
    deemphasis_rows gaps "de-emph. silences"
fi

# --- The engines' interfaces ----------------------------------------------------

# bench/api_bench: each engine through its C interface on 10 minutes in memory,
# one whole call against chunks of 64 frames; each row the median of $runs
# repetitions of one run. api_median[case/material/mode] holds seconds or "failed".
declare -A api_median
api_cases=(ratemill_int16 ratemill_double tiltback_recurrence tiltback_exact)
api_materials=(music silences full_scale)
[[ $tiltback_only -eq 1 ]] && api_cases=(tiltback_recurrence tiltback_exact)
have_api=0
if [[ $pairs_only -eq 1 ]]; then
    : # the interfaces run the table's pair
elif [[ -x $api_bench ]]; then
    api_filter=.
    [[ $tiltback_only -eq 1 ]] && api_filter=^tiltback
    echo "compare.sh: engine interfaces: $api_bench, $runs runs of each row" >&2
    if API_BENCH_MINUTES=$minutes "$api_bench" --benchmark_filter="$api_filter" --benchmark_min_time=1x \
        --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true --benchmark_format=csv \
        >"$work/api.csv" 2>"$work/api.log"; then
        have_api=1
        # name,iterations,real_time,cpu_time,time_unit,...,error_occurred,...; the median
        # row of each benchmark, or its only row for one run.
        while read -r name seconds_or_failed; do
            [[ ${api_median[$name]:-} == failed ]] || api_median[$name]=$seconds_or_failed
        done < <(awk -F, -v runs="$runs" 'NR > 1 {
            name = $1; gsub(/"/, "", name)
            if ($9 == "true") { sub(/\/real_time(_[a-z]+)?$/, "", name); print name, "failed"; next }
            if (runs > 1 && !sub(/\/real_time_median$/, "", name)) next
            if (runs == 1 && !sub(/\/real_time$/, "", name)) next
            unit = $5 == "us" ? 1e-6 : ($5 == "ns" ? 1e-9 : ($5 == "s" ? 1 : 1e-3))
            printf "%s %.4f\n", name, $3 * unit
        }' "$work/api.csv")
        [[ ${#api_median[@]} -gt 0 ]] || note "api_bench gave no rows: $(tail -n 1 "$work/api.log")"
    else
        note "engine interface rows skipped: api_bench failed: $(grep -v '^[[:space:]]*$' "$work/api.log" | tail -n 1 | cut -c 1-120)"
    fi
else
    note "engine interface rows skipped: $api_bench is not built (it needs Google Benchmark)"
fi

# --- The table ------------------------------------------------------------------

# ratio A B: A / B to two places, or "-" when either is missing.
ratio() {
    if [[ -n ${1:-} && -n ${2:-} && $1 != failed && $2 != failed ]]; then
        awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'
    else
        printf -- -
    fi
}

# floor_of KEY: for a j0 row, the larger of cp of its source and its j1 row's
# time over the usable cores (what no number of threads can beat); "" otherwise.
floor_of() {
    local key=$1
    [[ $key == *-j0 ]] || return 0
    local j1=${median_of[${key%-j0}]:-} cp=${median_of[${key%%:*}:cp]:-}
    [[ -n $j1 && -n $cp ]] || return 0
    awk -v a="$j1" -v n="$usable" -v c="$cp" 'BEGIN { f = a / n; printf "%.3f", (f > c ? f : c) }'
}

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
revision=$(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)
load=$(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || echo unknown)
echo
echo "CPU: ${cpu:-unknown}, $(nproc) cores ($usable usable); revision $revision; load average at the end $load"
fmt='| %-17s | %-35s | %8s | %7s | %7s | %8s | %8s | %8s |\n'
if [[ $pairs_only -eq 0 ]]; then
    echo "Sources: $minutes min of 16-bit stereo from wavegen (\"silences\": 1 s of it, then 5 s of digital silence,"
    echo "repeated); median wall-clock of $runs runs ($plain_runs for the plain loop)"
    echo
    # shellcheck disable=SC2059 # the format is the table's layout
    printf "$fmt" task "tool / setting" "median s" "vs ours" "vs p3" "RSS MiB" "floor s" "vs floor"
    echo "|-------------------|-------------------------------------|---------:|--------:|--------:|---------:|---------:|---------:|"
    declare -A floor_at # j0 key -> its floor
    for i in "${!row_task[@]}"; do
        t=${row_task[$i]}
        if [[ $t == "de-emphasis 44100" ]]; then
            ours=${median_of[de-44100:fixed]:-}
            p3=
        elif [[ $t == "de-emph. silences" ]]; then
            ours=${median_of[de-gaps:fixed]:-}
            p3=
        else
            pair=${t/ -> /-}
            ours=${median_of[$pair:p1]:-}
            p3=${median_of[$pair:p3]:-}
        fi
        r1=$(ratio "${row_median[$i]}" "$ours")
        r3=
        [[ $t == de-emph* ]] || r3=$(ratio "${row_median[$i]}" "$p3")
        key=${row_key[$i]}
        floor=$(floor_of "$key")
        rf=
        if [[ -n $floor ]]; then
            floor_at[$key]=$floor
            rf=$(ratio "${row_median[$i]}" "$floor")
        fi
        # shellcheck disable=SC2059
        printf "$fmt" "$t" "${row_label[$i]}" "${row_median[$i]}" "$r1" "$r3" "${row_rss[$i]}" "$floor" "$rf"
    done
    echo
    echo "vs ours: the row's median over ratemill p1 (rate rows) or tiltback at fixed gain on"
    echo "the same source (de-emphasis rows); above 1 means ours is faster. vs p3: over ratemill p3."
    echo "sox runs with -D (no dither), as ratemill and tiltback do not dither."
    echo "RSS: the largest peak resident set of the runs (GNU time %M)."
    echo "floor (j0 rows): the larger of cp of the same source and the one-thread row's time over the"
    echo "$usable usable cores; vs floor: the row's median over it."

    if [[ $have_api -eq 1 ]]; then
        echo
        echo "Engine interfaces (bench/api_bench): $minutes min in memory, one thread; one whole call against"
        echo "chunks of 64 frames (64 in, room for 64 out, per call); median of $runs runs"
        echo
        api_fmt='| %-19s | %-10s | %10s | %14s | %14s |\n'
        # shellcheck disable=SC2059
        printf "$api_fmt" "engine, samples" material "one call s" "chunks of 64 s" "chunks / one"
        echo "|---------------------|------------|-----------:|---------------:|---------------:|"
        for case in "${api_cases[@]}"; do
            for material in "${api_materials[@]}"; do
                one=${api_median[$case/$material/one_call]:-}
                chunks=${api_median[$case/$material/chunks_of_64]:-}
                # shellcheck disable=SC2059
                printf "$api_fmt" "$case" "$material" "${one:--}" "${chunks:--}" "$(ratio "$chunks" "$one")"
            done
        done
        echo "ratemill: 48000 -> 44100 Hz at p1, int16 or double samples in and out; tiltback: 44100 Hz, fixed"
        echo "gain, int16. The chunked output is checked against the one call's (a hash of every byte)."
    fi
fi

# --- The targets ------------------------------------------------------------------

# target TEXT VALUE GOAL: prints a target line; GOAL is an awk condition on v, or "".
target() {
    local verdict=
    if [[ $2 != - && -n $3 ]]; then
        if awk -v v="$2" "BEGIN { exit !($3) }"; then verdict="  met"; else verdict="  NOT met"; fi
    fi
    printf '  %-62s %6s%s\n' "$1" "$2" "$verdict"
}

if [[ $pairs_only -eq 0 ]]; then
    echo
    echo "Targets (48000 -> 44100 and de-emphasis; peer / ours, above 1: ours faster; \"signal\": the wavegen source):"
    if [[ $tiltback_only -eq 0 ]]; then
        for peer in sox:"sox rate" sox-v:"sox rate -v" ff:"ffmpeg aresample" ff-soxr:"ffmpeg soxr precision=33"; do
            key=${peer%%:*}
            target "${peer#*:} / ratemill p1" "$(ratio "${median_of[48000-44100:$key]:-}" "${median_of[48000-44100:p1]:-}")" ""
        done
        for peer in sox-v:"sox rate -v" ff-soxr:"ffmpeg soxr precision=33"; do
            key=${peer%%:*}
            target "${peer#*:} / ratemill p3" "$(ratio "${median_of[48000-44100:$key]:-}" "${median_of[48000-44100:p3]:-}")" ""
        done
        for p in 3:8 1:6; do
            target "ratemill 48000 -> 44100 p${p%%:*}: j1 / j0 on $usable cores (goal >= ${p#*:})" \
                "$(ratio "${median_of[48000-44100:p${p%%:*}]:-}" "${median_of[48000-44100:p${p%%:*}-j0]:-}")" "v >= ${p#*:}"
        done
        for p in 1 3; do
            target "ratemill 48000 -> 44100 p$p: j0 / its floor (goal <= 1.5)" \
                "$(ratio "${median_of[48000-44100:p$p-j0]:-}" "${floor_at[48000-44100:p$p-j0]:-}")" "v <= 1.5"
        done
        for pair in 48000-44100 44100-48000 44100-32000 32000-44100; do
            for p in 0 1 2 3; do
                [[ -n ${median_of[$pair:plain-p$p]:-} ]] || continue
                target "ratemill ${pair/-/ -> } p$p: plain loop / fast (goal >= 8)" \
                    "$(ratio "${median_of[$pair:plain-p$p]:-}" "${median_of[$pair:p$p]:-}")" "v >= 8"
            done
        done
    fi
    for name in 44100:"signal" gaps:"silences"; do
        key=${name%%:*}
        label=${name#*:}
        target "$label: sox deemph / tiltback fixed (goal >= 5)" \
            "$(ratio "${median_of[de-$key:sox]:-}" "${median_of[de-$key:fixed]:-}")" "v >= 5"
        target "$label: tiltback fixed / cp (goal <= 2)" \
            "$(ratio "${median_of[de-$key:fixed]:-}" "${median_of[de-$key:cp]:-}")" "v <= 2"
        target "$label: tiltback automatic / fixed (goal <= 1.3)" \
            "$(ratio "${median_of[de-$key:auto]:-}" "${median_of[de-$key:fixed]:-}")" "v <= 1.3"
        target "$label: sox deemph / tiltback --exact (goal >= 1)" \
            "$(ratio "${median_of[de-$key:sox]:-}" "${median_of[de-$key:exact]:-}")" "v >= 1"
        target "$label: tiltback --exact --jobs=0 / its floor (goal <= 1.5)" \
            "$(ratio "${median_of[de-$key:exact-j0]:-}" "${floor_at[de-$key:exact-j0]:-}")" "v <= 1.5"
    done
    # The interfaces: the slowest material of each engine and sample format.
    if [[ $have_api -eq 1 ]]; then
        for case in "${api_cases[@]}"; do
            worst=-
            for material in "${api_materials[@]}"; do
                r=$(ratio "${api_median[$case/$material/chunks_of_64]:-}" "${api_median[$case/$material/one_call]:-}")
                if [[ $r == - ]]; then
                    worst=-
                    break
                fi
                if [[ $worst == - ]] || awk -v a="$r" -v b="$worst" 'BEGIN { exit !(a > b) }'; then worst=$r; fi
            done
            target "$case: chunks of 64 / one call (goal <= 1.3)" "$worst" "v <= 1.3"
        done
    fi
    peak=-
    for key in "${!rss_of[@]}"; do
        [[ $key == *:p[0-3] || $key == de-*:fixed || $key == de-*:auto || $key == de-*:exact ]] || continue
        [[ ${rss_of[$key]} == - ]] && continue
        if [[ $peak == - ]] || awk -v a="${rss_of[$key]}" -v b="$peak" 'BEGIN { exit !(a > b) }'; then
            peak=${rss_of[$key]}
        fi
    done
    target "largest RSS of ratemill and tiltback, MiB (goal < 16)" "$peak" "v < 16"
    for p in 1 3; do
        target "RSS of ratemill p$p j0, MiB (grows with the threads)" "${rss_of[48000-44100:p$p-j0]:--}" ""
    done
    if [[ $minutes != 10 ]]; then
        echo "  (the goals are set for 10-minute sources; these are $minutes min)"
    fi
fi

# --- Pairs beyond the table ------------------------------------------------------

# 96000 -> 44100 against the peers' best settings, 44100 <-> 192000 against their
# defaults, on 24-bit stereo to 24-bit destinations (the masters these pairs come
# from); and the worst pair's filter design (11025 <-> 384000 at p4) on a 0.1 s
# source, so that the run is the design and the set-up.
if [[ $tiltback_only -eq 0 && $have_ratemill -eq 1 ]]; then
    # 24-bit sources of 44100, 96000 and 192000 Hz and one destination of at most 192000 Hz.
    need_kib=$(awk -v s="$seconds" 'BEGIN { printf "%d", 6 * (44100 + 96000 + 192000 + 192000) * s / 1024 + 1024 }')
    free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
    [[ $free_kib -ge $need_kib ]] || die "$work has $((free_kib / 1024)) MiB free, $((need_kib / 1024)) MiB needed"
    # wavegen writes 16 bits; sox widens its sources to 24, as for the format rows.
    pair_bits=16
    [[ $have_sox -eq 1 ]] && pair_bits=24
    [[ $have_sox -eq 1 ]] || note "the pairs beyond the table run on 16-bit sources: sox, which makes the 24-bit ones, is not installed"
    declare -A pair_src
    for rate in 44100 96000 192000; do
        pair_src[$rate]="$work/pair$rate.wav"
        echo "compare.sh: making $minutes min of $pair_bits-bit stereo at $rate Hz" >&2
        if [[ $have_sox -eq 1 ]]; then
            if [[ -n ${src[$rate]:-} ]]; then
                sox "${src[$rate]}" -b 24 "${pair_src[$rate]}"
            else
                "$wavegen" "$work/pair$rate-16.wav" "$rate" "$seconds" >/dev/null
                sox "$work/pair$rate-16.wav" -b 24 "${pair_src[$rate]}"
                rm -f "$work/pair$rate-16.wav"
            fi
        else
            "$wavegen" "${pair_src[$rate]}" "$rate" "$seconds" >/dev/null
        fi
    done
    first_pair_row=${#row_task[@]}
    # pair_rows FROM TO P...: ratemill at each precision P to rate TO, 24-bit destination.
    pair_rows() {
        local from=$1 to=$2 p
        shift 2
        for p in "$@"; do
            measure "$from -> $to" "$from-$to:p$p" "ratemill p$p b24" "$ratemill" "${pair_src[$from]}" "$out" "p$p" \
                "s$to" b24 q
        done
    }
    # pair_j0_rows FROM TO P...: the same on every usable core (j0); the peers run these on one thread.
    pair_j0_rows() {
        local from=$1 to=$2 p
        shift 2
        for p in "$@"; do
            measure "$from -> $to" "$from-$to:p$p-j0" "ratemill p$p b24 j0, $usable threads" "$ratemill" \
                "${pair_src[$from]}" "$out" "p$p" "s$to" b24 j0 q
        done
    }
    pair_rows 96000 44100 3 4
    pair_j0_rows 96000 44100 3 4
    if [[ $have_sox -eq 1 ]]; then
        measure "96000 -> 44100" "96000-44100:sox-v" "sox -D -b 24 rate -v" sox -D "${pair_src[96000]}" -b 24 "$out" \
            rate -v 44100
    fi
    if [[ $have_ffmpeg -eq 1 ]]; then
        measure "96000 -> 44100" "96000-44100:ff-soxr28" "ffmpeg soxr precision=28, s24" \
            "${ffmpeg_run[@]}" -i "${pair_src[96000]}" -af "aresample=44100:resampler=soxr:precision=28" -c:a pcm_s24le \
            "$out"
    fi
    for pair in 44100:192000 192000:44100; do
        from=${pair%%:*} to=${pair#*:}
        pair_rows "$from" "$to" 1 3
        pair_j0_rows "$from" "$to" 1 3
        [[ $have_sox -eq 1 ]] && measure "$from -> $to" "$from-$to:sox" "sox -D -b 24 rate -h" \
            sox -D "${pair_src[$from]}" -b 24 "$out" rate -h "$to"
        [[ $have_ffmpeg -eq 1 ]] && measure "$from -> $to" "$from-$to:ff" "ffmpeg aresample (default), s24" \
            "${ffmpeg_run[@]}" -i "${pair_src[$from]}" -af "aresample=$to" -c:a pcm_s24le "$out"
    done
    "$wavegen" "$work/short11025.wav" 11025 0.1 >/dev/null
    src[short11025]="$work/short11025.wav"
    measure "11025 -> 384000" "11025-384000:p4" "ratemill p4, 0.1 s (the design)" \
        "$ratemill" "${src[short11025]}" "$out" p4 s384000 q
    if [[ $have_sox -eq 1 ]]; then
        src[short384000]="$work/short384000.wav"
        sox -D -n -r 384000 -b 16 -c 2 "${src[short384000]}" synth 0.1 sine 1000 vol 0.5
        measure "384000 -> 11025" "384000-11025:p4" "ratemill p4, 0.1 s (the design)" \
            "$ratemill" "${src[short384000]}" "$out" p4 s11025 q
    fi

    echo
    echo "Pairs beyond the table: $minutes min of $pair_bits-bit stereo (wavegen's signal), $pair_bits-bit destinations;"
    echo "the worst pair on 0.1 s of 16-bit stereo"
    echo
    # shellcheck disable=SC2059
    printf "$fmt" task "tool / setting" "median s" "vs p3" "vs p4" "RSS MiB"
    echo "|-------------------|-------------------------------------|---------:|--------:|--------:|---------:|"
    for ((i = first_pair_row; i < ${#row_task[@]}; i++)); do
        pair=${row_task[$i]/ -> /-}
        # shellcheck disable=SC2059
        printf "$fmt" "${row_task[$i]}" "${row_label[$i]}" "${row_median[$i]}" \
            "$(ratio "${row_median[$i]}" "${median_of[$pair:p3]:-}")" \
            "$(ratio "${row_median[$i]}" "${median_of[$pair:p4]:-}")" "${row_rss[$i]}"
    done
    echo "vs p3, vs p4: the row's median over ratemill p3 or p4 on one thread. sox and ffmpeg run these"
    echo "conversions on one thread, as ratemill's rows without j do; the j0 rows use every usable core."
    echo
    echo "Targets (peer / ours, above 1: ours faster; one thread each, then ratemill on $usable threads):"
    for j in "" -j0; do
        for peer in sox-v:"sox rate -v" ff-soxr28:"ffmpeg soxr precision=28"; do
            key=${peer%%:*}
            for p in 3 4; do
                target "96000 -> 44100: ${peer#*:} / ratemill p$p${j/-/ } (goal > 1)" \
                    "$(ratio "${median_of[96000-44100:$key]:-}" "${median_of[96000-44100:p$p$j]:-}")" "v > 1"
            done
        done
        for pair in 44100-192000 192000-44100; do
            target "${pair/-/ -> }: ffmpeg default / ratemill p1${j/-/ } (goal >= 1)" \
                "$(ratio "${median_of[$pair:ff]:-}" "${median_of[$pair:p1$j]:-}")" "v >= 1"
            target "${pair/-/ -> }: sox rate -h / ratemill p3${j/-/ } (goal > 1)" \
                "$(ratio "${median_of[$pair:sox]:-}" "${median_of[$pair:p3$j]:-}")" "v > 1"
        done
    done
    for pair in 11025-384000 384000-11025; do
        target "${pair/-/ -> } p4: whole run on 0.1 s, s (goal <= 0.2)" "${median_of[$pair:p4]:--}" "v <= 0.2"
        target "${pair/-/ -> } p4: RSS, MiB (goal <= 64)" "${rss_of[$pair:p4]:--}" "v <= 64"
    done
fi

if [[ ${#notes[@]} -gt 0 ]]; then
    echo
    echo "Notes:"
    printf '  %s\n' "${notes[@]}"
fi

# --- tiltback's sample formats ------------------------------------------------------
# The 44100 Hz source as sox writes it in other formats and channel counts,
# through tiltback at fixed gain (and --exact for stereo), against 16-bit stereo.
if [[ $have_tiltback -eq 1 && $have_sox -eq 1 ]]; then
    declare -A format_src
    for f in s24 f32 mono c51; do format_src[$f.wav]="$work/$f.wav"; done
    sox "${src[44100]}" -b 24 "${format_src[s24.wav]}"
    sox "${src[44100]}" -b 32 -e float "${format_src[f32.wav]}"
    sox "${src[44100]}" "${format_src[mono.wav]}" remix 1
    sox "${src[44100]}" "${format_src[c51.wav]}" remix 1 2 1 2 1 2
    format_rows=()
    for f in s16 s24 f32 mono c51; do
        in=${format_src[$f.wav]:-${src[44100]}}
        for mode in fixed exact; do
            [[ $mode == exact && ($f == mono || $f == c51) ]] && continue
            extra=()
            [[ $mode == exact ]] && extra=(--exact)
            measure "formats" "fmt-$f:$mode" "tiltback $f ${extra[*]}" "$tiltback" "$in" "$out" 1.0 "${extra[@]}"
            format_rows+=("fmt-$f:$mode")
        done
    done
    measure "formats" "fmt-s24-16:fixed" "tiltback s24 --bits=16 (dither)" "$tiltback" "${format_src[s24.wav]}" "$out" \
        1.0 --bits=16
    format_rows+=("fmt-s24-16:fixed")
    echo
    echo "tiltback's formats (44100 Hz, $minutes min; median s, and over 16-bit stereo of the same filter):"
    for key in "${format_rows[@]}"; do
        base="fmt-s16:${key##*:}"
        printf '  %-24s %8s %6s\n' "$key" "${median_of[$key]:--}" "$(ratio "${median_of[$key]:-}" "${median_of[$base]:-}")"
    done
    for mode in fixed exact; do
        for f in s24 f32; do
            target "tiltback $f / s16, $mode (goal <= 1.15)" \
                "$(ratio "${median_of[fmt-$f:$mode]:-}" "${median_of[fmt-s16:$mode]:-}")" "v <= 1.15"
        done
    done
    target "tiltback mono / s16 (goal <= 0.6)" "$(ratio "${median_of[fmt-mono:fixed]:-}" "${median_of[fmt-s16:fixed]:-}")" \
        "v <= 0.6"
    target "tiltback 5.1 / s16 (goal <= 3.3)" "$(ratio "${median_of[fmt-c51:fixed]:-}" "${median_of[fmt-s16:fixed]:-}")" \
        "v <= 3.3"
fi

# --- ratemill's sample formats ------------------------------------------------------
# The 48000 Hz source as sox writes it in other formats and channel counts,
# to 44100 Hz at p1 and p3, against 16-bit stereo; and a 24-bit master to 16
# bits with dither beside sox and ffmpeg (soxr) with their triangular dither.
if [[ $tiltback_only -eq 0 && $have_ratemill -eq 1 && $have_sox -eq 1 ]]; then
    declare -A rate_format_src
    for f in s24 f32 mono c51; do rate_format_src[$f]="$work/rate-$f.wav"; done
    sox "${src[48000]}" -b 24 "${rate_format_src[s24]}"
    sox "${src[48000]}" -b 32 -e float "${rate_format_src[f32]}"
    sox "${src[48000]}" "${rate_format_src[mono]}" remix 1
    sox "${src[48000]}" "${rate_format_src[c51]}" remix 1 2 1 2 1 2
    rate_format_rows=()
    for f in s16 s24 f32 mono c51; do
        in=${rate_format_src[$f]:-${src[48000]}}
        for p in 1 3; do
            measure "rate formats" "rfmt-$f:p$p" "ratemill $f p$p" "$ratemill" "$in" "$out" "p$p" q
            rate_format_rows+=("rfmt-$f:p$p")
        done
    done
    measure "rate formats" "rfmt-s24-16:p3" "ratemill s24 b16 p3 (dither)" "$ratemill" "${rate_format_src[s24]}" \
        "$out" p3 b16 q
    measure "rate formats" "rfmt-s24-16:p3-j0" "ratemill s24 b16 p3 j0 (dither, $usable threads)" "$ratemill" \
        "${rate_format_src[s24]}" "$out" p3 b16 j0 q
    measure "rate formats" "rfmt-s24-16:sox" "sox -b 16 rate -v dither" sox "${rate_format_src[s24]}" -b 16 "$out" \
        rate -v 44100 dither
    rate_format_rows+=("rfmt-s24-16:p3" "rfmt-s24-16:p3-j0" "rfmt-s24-16:sox")
    if [[ $have_ffmpeg -eq 1 ]]; then
        measure "rate formats" "rfmt-s24-16:ff-soxr28" "ffmpeg soxr precision=28, triangular" "${ffmpeg_run[@]}" \
            -i "${rate_format_src[s24]}" -af "aresample=44100:resampler=soxr:precision=28:dither_method=triangular" \
            -c:a pcm_s16le "$out"
        rate_format_rows+=("rfmt-s24-16:ff-soxr28")
    fi
    echo
    echo "ratemill's formats (48000 -> 44100 Hz, $minutes min; median s, and over 16-bit stereo at the same precision):"
    for key in "${rate_format_rows[@]}"; do
        base="rfmt-s16:${key##*:}"
        [[ $key == rfmt-s24-16:* ]] && base="rfmt-s16:p3"
        printf '  %-24s %8s %6s\n' "$key" "${median_of[$key]:--}" "$(ratio "${median_of[$key]:-}" "${median_of[$base]:-}")"
    done
    for p in 1 3; do
        for f in s24 f32; do
            target "ratemill $f / s16, p$p (goal <= 1.15)" \
                "$(ratio "${median_of[rfmt-$f:p$p]:-}" "${median_of[rfmt-s16:p$p]:-}")" "v <= 1.15"
        done
        target "ratemill mono / s16, p$p (goal <= 0.6)" \
            "$(ratio "${median_of[rfmt-mono:p$p]:-}" "${median_of[rfmt-s16:p$p]:-}")" "v <= 0.6"
        target "ratemill 5.1 / s16, p$p (goal <= 3.3)" \
            "$(ratio "${median_of[rfmt-c51:p$p]:-}" "${median_of[rfmt-s16:p$p]:-}")" "v <= 3.3"
    done
    # One thread each, then ratemill on every usable core; the peers run on one thread.
    for j in "" -j0; do
        for peer in sox:"sox -b 16 rate -v dither" ff-soxr28:"ffmpeg soxr 28, triangular"; do
            key=${peer%%:*}
            target "24 -> 16 bits: ${peer#*:} / ratemill b16 p3${j/-/ } (goal > 1)" \
                "$(ratio "${median_of[rfmt-s24-16:$key]:-}" "${median_of[rfmt-s24-16:p3$j]:-}")" "v > 1"
        done
    done
fi
