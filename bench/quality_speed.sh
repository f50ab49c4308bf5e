#!/usr/bin/env bash
# Speed against quality for 48000 -> 44100 Hz: ratemill p0-p3, sox's rate
# effect at -q/-l/-m/-h/-v and ffmpeg's aresample (its own default and soxr at
# precisions 16, 20 and 28). For each: the median time for the 10-minute
# source, and, measured on its actual output of the probe source made by the
# build's sinetest, the alias rejection (a full-scale sine stepped through
# 22.1-24 kHz must vanish: the loudest residual, in dB below full scale) and
# the level of a 20 kHz sine. Draws the picture with gnuplot, by default
# outside the checkout (--plot docs/quality_speed.png updates the README's).
#
#   bench/quality_speed.sh [--build DIR] [--no-build] [--runs N] [--minutes M] [--scratch DIR] [--plot FILE]
#
# Peers that are not installed are skipped with a note.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
runs=3
minutes=10
scratch_parent=/tmp
do_build=1
plot="${TMPDIR:-/tmp}/quality_speed.png"

usage() {
    cat <<EOF
usage: bench/quality_speed.sh [option ...]

  --build DIR     build folder with the programs (default: build/ in the repo;
                  configured and built when missing, brought up to date otherwise)
  --no-build      use the build folder as it is
  --runs N        timed runs per row on the long source, the median is reported (default 3)
  --minutes M     length of the timed source in minutes (default 10)
  --scratch DIR   where the sources and outputs go (a fresh folder inside it, removed at exit)
  --plot FILE     the picture (default \$TMPDIR/quality_speed.png, /tmp without
                  TMPDIR; docs/quality_speed.png for the README's; "" for none)
EOF
}

die() {
    echo "quality_speed.sh: $*" >&2
    exit 1
}

while [[ $# -gt 0 ]]; do
    case $1 in
        --build) [[ $# -ge 2 ]] || die "--build needs a folder"; build=$2; shift 2 ;;
        --no-build) do_build=0; shift ;;
        --runs) [[ $# -ge 2 ]] || die "--runs needs a number"; runs=$2; shift 2 ;;
        --minutes) [[ $# -ge 2 ]] || die "--minutes needs a number"; minutes=$2; shift 2 ;;
        --scratch) [[ $# -ge 2 ]] || die "--scratch needs a folder"; scratch_parent=$2; shift 2 ;;
        --plot) [[ $# -ge 2 ]] || die "--plot needs a file"; plot=$2; shift 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; die "unknown option $1" ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs takes a positive whole number"
if ! [[ $minutes =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] || ! awk -v m="$minutes" 'BEGIN { exit !(m > 0) }'; then
    die "--minutes takes a positive number"
fi
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%.6g", m * 60 }')

notes=()
note() {
    notes+=("$*")
    echo "quality_speed.sh: $*" >&2
}

# --- The programs -----------------------------------------------------------

build=$(realpath -m "$build")
if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "quality_speed.sh: configuring and building $build" >&2
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2
    cmake --build "$build" --parallel "$(nproc)" >&2
elif [[ $do_build -eq 1 ]]; then
    cmake --build "$build" --parallel "$(nproc)" >/dev/null || die "the build in $build failed"
fi
wavegen="$build/tools/wavegen"
sinetest="$build/tools/sinetest/sinetest"
ratemill="$build/resampler/ratemill"
for program in "$wavegen" "$sinetest" "$ratemill"; do
    [[ -x $program ]] || die "$program is not built"
done

have_sox=0
have_ffmpeg=0
if command -v sox >/dev/null; then have_sox=1; else note "sox rows skipped: sox is not installed"; fi
if command -v ffmpeg >/dev/null; then have_ffmpeg=1; else note "ffmpeg rows skipped: ffmpeg is not installed"; fi

# --- Sources --------------------------------------------------------------------

mkdir -p "$scratch_parent"
work=$(mktemp -d "$scratch_parent/quality_speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
long="$work/long48000.wav"
probe="$work/probe48000.wav"
out="$work/out.wav"
echo "quality_speed.sh: making $minutes min at 48000 Hz and the probe" >&2
"$wavegen" "$long" 48000 "$seconds" >/dev/null
"$sinetest" source "$probe"

# --- Measuring ------------------------------------------------------------------

# Each configuration: a label and a command with IN and OUT for the files.
labels=()
commands=()
add() {
    labels+=("$1")
    commands+=("$2")
}
for p in 0 1 2 3; do
    add "ratemill p$p" "$ratemill IN OUT p$p g1 q"
done
if [[ $have_sox -eq 1 ]]; then
    for q in q l m h v; do
        add "sox rate -$q" "sox -D IN OUT rate -$q 44100"
    done
fi
if [[ $have_ffmpeg -eq 1 ]]; then
    ff="ffmpeg -nostdin -hide_banner -loglevel error -y -i IN -c:a pcm_s16le"
    add "ffmpeg (swr default)" "$ff -af aresample=44100 OUT"
    for precision in 16 20 28; do
        add "ffmpeg soxr precision=$precision" "$ff -af aresample=44100:resampler=soxr:precision=$precision OUT"
    done
fi

# run COMMAND IN OUT: the configuration's command on these files (no shell
# parsing of the file names: the words are split, then IN and OUT replaced).
run() {
    local word words=()
    for word in $1; do
        case $word in
            IN) words+=("$2") ;;
            OUT) words+=("$3") ;;
            *) words+=("$word") ;;
        esac
    done
    "${words[@]}" >"$work/log" 2>&1
}

data="$work/points.dat"
: >"$data"
table=()
for i in "${!labels[@]}"; do
    label=${labels[$i]}
    echo "quality_speed.sh: $label" >&2
    rm -f "$out"
    if ! run "${commands[$i]}" "$probe" "$out" || ! figures=$("$sinetest" measure "$out" 2>"$work/log"); then
        note "$label: failed on the probe: $(tail -n 1 "$work/log" | cut -c 1-120)"
        continue
    fi
    rejection=$(sed -n 's/.*alias_rejection_db=\([^ ]*\).*/\1/p' <<<"$figures")
    passband=$(sed -n 's/.*passband_20000_hz_db=\([^ ]*\).*/\1/p' <<<"$figures")
    times=()
    for ((r = 1; r <= runs; r++)); do
        rm -f "$out"
        t0=$EPOCHREALTIME
        run "${commands[$i]}" "$long" "$out" || { note "$label: failed on the long source"; break; }
        t1=$EPOCHREALTIME
        times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    done
    rm -f "$out"
    [[ ${#times[@]} -eq $runs ]] || continue
    median=$(printf '%s\n' "${times[@]}" | sort -g |
        awk '{ t[NR] = $1 } END { printf "%.3f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
    passband=$(awk -v d="$passband" 'BEGIN { v = sprintf("%.4f", d); print (v == "-0.0000" ? "0.0000" : v) }')
    table+=("$(printf '| %-29s | %8s | %18s | %15s |' "$label" "$median" "$rejection" "$passband")")
    kind=peer
    [[ $label == ratemill* ]] && kind=ours
    # The point's label carries the 20 kHz level where it is more than 0.01 dB off.
    text=$label
    if awk -v d="$passband" 'BEGIN { exit !(d < -0.01 || d > 0.01) }'; then
        text="$label, 20 kHz at $(awk -v d="$passband" 'BEGIN { printf "%.2f", d }') dB"
    fi
    printf '%s %s %s "%s"\n' "$median" "$rejection" "$kind" "$text" >>"$data"
done

# --- The table ------------------------------------------------------------------

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
revision=$(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)
echo
echo "48000 -> 44100 Hz. CPU: ${cpu:-unknown}, $(nproc) cores; revision $revision"
echo "Time: median wall-clock of $runs runs on $minutes min of 16-bit stereo (wavegen)."
echo "Alias rejection: a full-scale sine stepped through 22.1-24 kHz in 100 Hz steps; the"
echo "loudest residual in the output, dB below full scale (the probe's own floor is about 120 dB)."
echo
printf '| %-29s | %8s | %18s | %15s |\n' "tool / setting" "time s" "alias rejection dB" "20 kHz level dB"
echo "|-------------------------------|---------:|-------------------:|----------------:|"
printf '%s\n' "${table[@]}"

# --- The picture ----------------------------------------------------------------

if [[ -n $plot ]]; then
    if ! command -v gnuplot >/dev/null; then
        note "no picture: gnuplot is not installed"
    elif [[ ! -s $data ]]; then
        note "no picture: no rows"
    else
        # Label placement: from the loudest point down, each label starts just
        # right of its point and moves down in 3 dB steps until it overlaps no
        # point and no label placed before it (extents in decades of the log axis, about
        # 0.017 per character); a moved label gets a leader line to its point.
        sort -k2,2gr "$data" >"$work/sorted.dat"
        awk 'NR == FNR { n++; a[n] = log($1) / log(10) - 0.02; b[n] = a[n] + 0.04; c[n] = $2; next }
        {
            text = substr($0, index($0, "\"") + 1); sub(/"$/, "", text)
            x0 = log($1) / log(10) + 0.02; x1 = x0 + 0.017 * length(text); ly = $2
            for (moved = 1; moved;) {
                moved = 0
                for (j = 1; j <= n; j++) {
                    if (x0 < b[j] && a[j] < x1 && ly > c[j] - 3 && ly < c[j] + 3) { ly = c[j] - 3; moved = 1 }
                }
            }
            n++; a[n] = x0; b[n] = x1; c[n] = ly
            print $0, ly
        }' "$work/sorted.dat" "$work/sorted.dat" >"$work/placed.dat"
        mkdir -p "$(dirname "$plot")"
        gnuplot 2> >(grep -v 'iconv failed' >&2) <<EOF
set encoding utf8
set terminal pngcairo size 1000,760 font ',10'
set output '$plot'
set title "48000 → 44100 Hz: alias rejection against time for $minutes min of 16-bit stereo\n(${cpu:-unknown CPU}, revision $revision)"
set logscale x
set xlabel 'time (s, log scale)'
set ylabel 'alias rejection (dB below full scale, higher is better)'
set grid
set key bottom right box opaque
set yrange [-5:130]
set ytics 10
set offsets graph 0.02, graph 0.08, 0, 0
plot '$work/placed.dat' using 1:(strcol(3) eq 'ours' ? \$2 : 1/0) with points pt 7 ps 1.6 lc rgb '#1f77b4' title 'ratemill', \
     '' using 1:(strcol(3) eq 'peer' ? \$2 : 1/0) with points pt 5 ps 1.3 lc rgb '#d62728' title 'sox, ffmpeg', \
     '' using 1:2:(\$1 * 1.047 - \$1):(\$5 - \$2) with vectors nohead lc rgb 'gray60' notitle, \\
     '' using (\$1 * 1.047):(\$5):4 with labels left offset 0.3,0 font ',9' notitle
EOF
        echo
        echo "picture: $plot"
    fi
fi

if [[ ${#notes[@]} -gt 0 ]]; then
    echo
    echo "Notes:"
    printf '  %s\n' "${notes[@]}"
fi
