#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Speed of trackex on 60 s at 44.1 kHz: a 100 Hz tone of 20 harmonics (fmin 100), a violin-like
# melody and white noise (the worst case for matching), as times realtime, on one thread and on the
# default count, beside two floors (reading the input once; its 4096-point transforms alone through
# FFTW) and beside Csound's ATS analysis (csound -U atsa, hop 128 samples) of the same input.
# Usage: bench/trackex.sh [build folder]   (default: build)
set -eu
. "$(dirname "$0")/lib.sh"
need_built trackex makesignal headgen fftfloor
label_width=60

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
