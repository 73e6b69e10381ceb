#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Speed of trackex on 60 s at 44.1 kHz: a 100 Hz tone of 20 harmonics (fmin 100), a violin-like
# melody and white noise (the worst case for matching), as times realtime, on one thread and on the
# default count, beside two floors (reading the input once; its 4096-point transforms alone through
# FFTW) and beside Csound's ATS analysis (csound -U atsa, hop 128 samples) of the same input.
# Usage: bench/trackex.sh [build folder] [OTHER_BIN...]   (default: build)
# Each OTHER_BIN (the bin folder of another build, e.g. an older one) is timed beside ours on each
# input, one thread and default threads, run for run in turn, and the medians of 7 compared.
set -eu
. "$(dirname "$0")/lib.sh"
need_built trackex makesignal headgen fftfloor
label_width=60
[ $# -gt 0 ] && shift
others="$*"
for other in $others; do
    [ -x "$other/trackex" ] || { echo "bench: no trackex in $other" >&2; exit 1; }
done

# seconds_of COMMAND...: one wall-clock run of COMMAND, in seconds (a failure stops the script).
seconds_of() {
    bench_start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; exit 1; }
    bench_end=$(date +%s.%N)
    echo "$bench_start $bench_end" | awk '{print $2 - $1}'
}

# side_by_side INPUT THREADS: our trackex and each other build's, alternating, 7 runs each; the
# median of each and the other's over ours. THREADS is a count, or "default".
side_by_side() {
    bench_wav=$out/$1.wav
    bench_times=$out/side-by-side.times
    : >"$bench_times"
    bench_env="VESKA_THREADS=$2"
    [ "$2" = default ] && bench_env="-u VESKA_THREADS"
    for bench_run in 1 2 3 4 5 6 7; do
        for bench_bin in "$bin" $others; do
            # shellcheck disable=SC2086
            t=$(seconds_of env $bench_env "$bench_bin/trackex" 100 "$out/bench-head.an" "$bench_wav" "$out/$1.mq" 0)
            echo "$bench_bin $t" >>"$bench_times"
        done
    done
    ours=$(awk -v b="$bin" '$1 == b {print $2}' "$bench_times" | sort -g | sed -n 4p)
    report "  median of 7, ours ($2 threads)" 60 "$ours"
    for bench_bin in $others; do
        theirs=$(awk -v b="$bench_bin" '$1 == b {print $2}' "$bench_times" | sort -g | sed -n 4p)
        report "  median of 7, $bench_bin" 60 "$theirs"
        awk -v a="$theirs" -v b="$ours" -v w="$label_width" 'BEGIN {printf "%-" w "s %9.2fx\n", "  its time over ours", a / b}'
    done
}

"$bin/makesignal" tone 100 20 60 1 "$out/tone100x20.wav" >/dev/null
"$bin/makesignal" melody 60 "$out/melody60.wav" >/dev/null
"$bin/makesignal" noise 60 "$out/noise60.wav" >/dev/null
make_headfile "$out/bench-head.an"

for input in tone100x20 melody60 noise60; do
    wav=$out/$input.wav
    t=$(export VESKA_THREADS=1; best_of 3 "$bin/trackex" 100 "$out/bench-head.an" "$wav" "$out/$input.mq" 0)
    report "trackex ($input, N 4096, 0 dB), one thread" 60 "$t"
    t=$(best_of 3 "$bin/trackex" 100 "$out/bench-head.an" "$wav" "$out/$input.mq" 0)
    report "trackex ($input, N 4096, 0 dB), default threads" 60 "$t"
    printf "%-${label_width}s %9d bytes\n" "  output size" "$(stat -c %s "$out/$input.mq")"
    if [ -n "$others" ]; then
        side_by_side "$input" 1
        side_by_side "$input" default
    fi
    t=$(best_of 3 cat "$wav")
    report "floor: reading $input.wav once (cat)" 60 "$t"
    t=$(best_of 3 "$bin/fftfloor" 4096 128 "$wav")
    report "floor: its transforms alone (fftfloor 4096 128)" 60 "$t"
    if command -v csound >/dev/null 2>&1; then
        # ATS: window of 4 cycles of 100 Hz (1764 samples); hop 128/1764 of it; no residual. It takes
        # over a minute for 60 s of noise, so it gets the first 20 s of that, compared per second.
        seconds=60
        [ "$input" = noise60 ] && seconds=20
        t=$(best_of 3 csound -U atsa -e "$seconds" -l 100 -c 4 -h 0.0726 -F 2 "$wav" "$out/$input.ats")
        report "csound -U atsa ($input, ${seconds} s, lowest 100 Hz, hop 128)" "$seconds" "$t"
    else
        echo "csound not installed: no ATS comparison"
    fi
done
