#!/usr/bin/env bash
# Passband and stopband of ratemill p0-p4 beside sox `rate -v` and ffmpeg's
# soxr at precision 28, measured at the same tones for each pair: exact
# float64 WAVE tones made by the build's peer_quality, each converter's
# output read back and fitted by least squares (tools/peer_quality says
# how). ratemill runs through its library, double in and out; its 24-bit
# rows round that output with TPDF dither of +-1 LSB. Passband: the largest
# deviation from 0.05 to 0.91 of the lower Nyquist frequency F; stopband: the
# smallest attenuation from F on, in dB against a tone of amplitude 0.5.
# sox runs with its defaults, which dither when the destination's word is
# shorter than the source's (float32, which sox writes with 25 bits, and
# 24-bit here).
#
#   bench/peer_quality.sh [--build DIR] [--no-build] [--pair IN:OUT ...] [--scratch DIR]
#
# Peers that are not installed are skipped with a note.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
scratch_parent=${TMPDIR:-/tmp}
do_build=1
pairs=()

usage() {
    cat <<USAGE
usage: bench/peer_quality.sh [option ...]

  --build DIR     build folder with peer_quality (default: build/ in the repo;
                  configured and built when missing, brought up to date otherwise)
  --no-build      use the build folder as it is
  --pair IN:OUT   a pair of rates in Hz, again for more (default: 96000:44100,
                  44100:48000, 192000:44100, 48000:8000)
  --scratch DIR   where the tones and outputs go (a fresh folder inside it, removed at exit)
USAGE
}

die() {
    echo "peer_quality.sh: $*" >&2
    exit 1
}

while [[ $# -gt 0 ]]; do
    case $1 in
        --build) [[ $# -ge 2 ]] || die "--build needs a folder"; build=$2; shift 2 ;;
        --no-build) do_build=0; shift ;;
        --pair) [[ $# -ge 2 ]] || die "--pair needs IN:OUT"; pairs+=("$2"); shift 2 ;;
        --scratch) [[ $# -ge 2 ]] || die "--scratch needs a folder"; scratch_parent=$2; shift 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; die "unknown option $1" ;;
    esac
done
[[ ${#pairs[@]} -gt 0 ]] || pairs=(96000:44100 44100:48000 192000:44100 48000:8000)
for pair in "${pairs[@]}"; do
    [[ $pair =~ ^[1-9][0-9]*:[1-9][0-9]*$ ]] || die "--pair takes IN:OUT in Hz, not $pair"
done

notes=()
note() {
    notes+=("$*")
    echo "peer_quality.sh: $*" >&2
}

build=$(realpath -m "$build")
if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "peer_quality.sh: configuring and building $build" >&2
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2
    cmake --build "$build" --parallel 4 --target peer_quality >&2
elif [[ $do_build -eq 1 ]]; then
    cmake --build "$build" --parallel 4 --target peer_quality >/dev/null || die "the build in $build failed"
fi
tool="$build/tools/peer_quality/peer_quality"
[[ -x $tool ]] || die "$tool is not built"

have_sox=0
have_ffmpeg=0
if command -v sox >/dev/null; then have_sox=1; else note "sox rows skipped: sox is not installed"; fi
if command -v ffmpeg >/dev/null; then
    if ffmpeg -hide_banner -h filter=aresample 2>/dev/null | grep -q soxr; then
        have_ffmpeg=1
    else
        note "ffmpeg rows skipped: this ffmpeg has no soxr resampler"
    fi
else
    note "ffmpeg rows skipped: ffmpeg is not installed"
fi

mkdir -p "$scratch_parent"
work=$(mktemp -d "$scratch_parent/peer_quality.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# stopband FIGURES: the stopband column from the tool's figures line. A tone
# that left only zeros lies below the output's word: when every tone did, the
# attenuation is at least the word's floor.
stopband() {
    awk '{
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        silent = v["silent"]; total = $(NF - 1)
        if (silent == total) { printf "> %s (output all zeros)", v["floor_db"]; exit }
        printf "%s", v["stopband_db"]
        if (silent > 0) printf " (%d of %d tones all zeros)", silent, total
    }' <<<"$1"
}
passband() {
    sed -n 's/.*passband_db=\([^ ]*\).*/\1/p' <<<"$1"
}

# One row per converter and destination, one cell per pair.
row_keys=()
declare -A cells
row() { # CONVERTER DESTINATION FIGURES
    local key="$1 | $2"
    [[ -v "cells[$key]" ]] || { row_keys+=("$key"); cells[$key]=""; }
    if [[ -z $3 ]]; then
        cells[$key]+=" failed (see the notes) |"
    else
        cells[$key]+=" ±$(passband "$3") / $(stopband "$3") |"
    fi
}

# peer CONVERTER DESTINATION WORD_BITS COMMAND...: the command once per
# tone, IN and OUT replaced by the tone's and the output's files, then the
# measurement; WORD_BITS is the word the converter's output holds (the floor
# of a tone that leaves only zeros).
peer() {
    local label=$1 destination=$2 word_bits=$3
    shift 3
    local i word words figures
    for ((i = 0; i < tone_count; i++)); do
        words=()
        for word in "$@"; do
            case $word in
                IN) words+=("$work/tone_$i.wav") ;;
                OUT) words+=("$work/out_$i.wav") ;;
                *) words+=("$word") ;;
            esac
        done
        if ! "${words[@]}" >"$work/log" 2>&1; then
            note "$label ($pair_label): failed: $(tail -n 1 "$work/log" | cut -c 1-120)"
            row "$label" "$destination" ""
            return 0
        fi
    done
    if ! figures=$("$tool" measure "$input_rate" "$output_rate" "$work" "$word_bits" 2>"$work/log"); then
        note "$label ($pair_label): not measured: $(tail -n 1 "$work/log")"
        row "$label" "$destination" ""
        return 0
    fi
    rm -f "$work"/out_*.wav
    row "$label" "$destination" "$figures"
}

ours() { # CONVERTER DESTINATION PRECISION [BITS]
    local figures
    figures=$("$tool" ratemill "$input_rate" "$output_rate" "${@:3}") || die "$1 ($pair_label) failed"
    row "$1" "$2" "$figures"
}

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y -i IN -af aresample=resampler=soxr:precision=28)
for pair in "${pairs[@]}"; do
    input_rate=${pair%:*}
    output_rate=${pair#*:}
    pair_label="$input_rate → $output_rate"
    echo "peer_quality.sh: $pair_label" >&2
    rm -f "$work"/*.wav
    tone_count=$("$tool" tones "$input_rate" "$output_rate" "$work") || die "no tones for $pair_label"
    for p in 0 1 2 3 4; do
        ours "ratemill p$p" "double" "$p"
    done
    if [[ $have_sox -eq 1 ]]; then
        peer "sox rate -v" "float64" 32 sox IN -b 64 -e floating-point OUT rate -v "$output_rate"
        peer "sox rate -v" "float32, sox's dither" 25 sox IN -b 32 -e floating-point OUT rate -v "$output_rate"
        peer "sox rate -v -b 95" "float64" 32 sox IN -b 64 -e floating-point OUT rate -v -b 95 "$output_rate"
    fi
    if [[ $have_ffmpeg -eq 1 ]]; then
        peer "ffmpeg soxr precision 28" "float64" 54 "${ff[@]}" -ar "$output_rate" -c:a pcm_f64le OUT
        peer "ffmpeg soxr precision 28" "float32" 25 "${ff[@]}" -ar "$output_rate" -c:a pcm_f32le OUT
    fi
    ours "ratemill p3" "24-bit, TPDF dither" 3 24
    ours "ratemill p4" "24-bit, TPDF dither" 4 24
    if [[ $have_sox -eq 1 ]]; then
        peer "sox rate -v" "24-bit, sox's defaults" 24 sox IN -b 24 OUT rate -v "$output_rate"
    fi
    if [[ $have_ffmpeg -eq 1 ]]; then
        peer "ffmpeg soxr precision 28" "24-bit, no dither" 24 "${ff[@]}" -ar "$output_rate" -c:a pcm_s24le OUT
    fi
done

revision=$(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)
echo
echo "Passband: largest deviation from 0.05 to 0.91 F; stopband: smallest attenuation"
echo "from F on (F: the lower Nyquist frequency), dB against a tone of amplitude 0.5."
echo "Revision $revision."
echo
header="| converter | destination |"
rule="|---|---|"
for pair in "${pairs[@]}"; do
    header+=" ${pair%:*} → ${pair#*:} Hz |"
    rule+="---|"
done
echo "Each cell: passband ±dB / stopband dB."
echo
echo "$header"
echo "$rule"
for key in "${row_keys[@]}"; do
    echo "| $key |${cells[$key]}"
done

if [[ ${#notes[@]} -gt 0 ]]; then
    echo
    echo "Notes:"
    printf '  %s\n' "${notes[@]}"
fi
