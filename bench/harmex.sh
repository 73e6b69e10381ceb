#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Speed of harmex on 60 s of a 44.1 kHz, 440 Hz tone of 20 harmonics with 0.6 % vibrato (the tone
# bench/run makes), as times realtime, beside the floor of reading the input once and beside
# Csound's analyses of the same tone: hetro (heterodyne, the same job, 50 harmonics; it takes at most
# ~32.7 s, so it gets the first 30 s and is compared per second of audio) and pvanal (phase vocoder,
# 256-point frames, hop 64).
# Usage: bench/harmex.sh [build folder]   (default: build)
set -eu
. "$(dirname "$0")/lib.sh"
need_built harmex headgen fftfloor

tone=$out/harmex-tone440.wav
tone30=$out/harmex-tone440-30s.wav
if [ -x "$bin/makesignal" ]; then
    "$bin/makesignal" tone 440 20 60 0.6 "$tone" >/dev/null
    "$bin/makesignal" tone 440 20 30 0.6 "$tone30" >/dev/null
else
    sox -n -r 44100 -b 16 -c 1 "$tone" synth 60 sine 440 vol 0.5
    sox -n -r 44100 -b 16 -c 1 "$tone30" synth 30 sine 440 vol 0.5
fi
make_headfile "$out/harmex-head.an"

echo "harmex target: at least 400x realtime (simple analysis of the 60 s tone)"
t=$(best_of 5 "$bin/harmex" 440 "$out/harmex-head.an" "$tone" "$out/harmex-tone440.an")
report "harmex 440 (simple, N 256, 50 harmonics)" 60 "$t"
t=$(best_of 5 "$bin/harmex" -a1 440 "$out/harmex-head.an" "$tone" "$out/harmex-tone440-full.an")
report "harmex -a1 440 (full, 128 bins)" 60 "$t"
t=$(best_of 5 cat "$tone")
report "floor: reading the input once (cat)" 60 "$t"
t=$(best_of 5 "$bin/fftfloor" 256 64 "$tone")
report "floor: its 256-point transforms alone (fftfloor)" 60 "$t"
if command -v csound >/dev/null 2>&1; then
    t=$(best_of 5 csound -U hetro -s 44100 -f 440 -h 50 "$tone30" "$out/harmex-tone440.het")
    report "csound -U hetro (first 30 s, 50 harmonics)" 30 "$t"
    t=$(best_of 5 csound -U pvanal -n 256 -h 64 "$tone" "$out/harmex-tone440.pvx")
    report "csound -U pvanal (N 256, hop 64)" 60 "$t"
else
    echo "csound not installed: no hetro or pvanal comparison"
fi
