#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Speed of notecut and tonegen on 60 s of 44.1 kHz sound, as times realtime, beside the floor of
# reading the input once and beside aubiocut (cutting the same notes) and sox (synthesising 60 s of
# 20 harmonics) when they are installed. Medians of BENCH_RUNS runs (default 7), through hyperfine
# when it is installed, else /usr/bin/time. Usage: bench/sound_utils.sh [build folder] (default: build)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs=${BENCH_RUNS:-7}
out=$out/sound_utils
mkdir -p "$out/cut"
need_built notecut tonegen
label_width=48
command -v sox > /dev/null || { echo "sox is needed to make the inputs" >&2; exit 1; }

audio=60
# 60 notes of 0.8 s, each followed by 0.2 s of silence, 16-bit mono.
sox -n -r 44100 -b 16 -c 1 "$out/note.wav" synth 0.8 sine 440 vol 0.5 pad 0 0.2
sox "$out/note.wav" "$out/notes60.wav" repeat 59
sox "$out/notes60.wav" "$out/notes60.snd"
printf '%s\n' "$out/tone60.wav" 20 c 440 $audio 20000 > "$out/tonegen.answers"
tones=$(for h in $(seq 1 20); do printf 'sine %d ' $((440 * h)); done)

# Median wall-clock seconds of a shell command line. The outputs of the last run are removed before
# each run: rewriting a truncated file makes ext4 write it back at close, which would time the disk.
prepare="rm -f z*.wav z*.snd '$out/tone60.wav' '$out/sox60.wav'"
median_seconds() {
    if command -v hyperfine > /dev/null; then
        hyperfine --style none --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$out/last.json" "$1" \
            > /dev/null 2>&1
        python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$out/last.json"
    else
        for _ in $(seq "$runs"); do
            sh -c "$prepare"
            /usr/bin/time -f %e -o "$out/last.time" sh -c "$1" > /dev/null 2>&1
            cat "$out/last.time"
        done | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
    fi
}

row() {
    local seconds
    seconds=$(cd "$out/cut" && median_seconds "$2")
    report "$1" "$audio" "$seconds"
}

echo "60 s of 44.1 kHz 16-bit mono, median of $runs runs"
row "floor: reading the WAVE file once (cat)" "cat '$out/notes60.wav' > /dev/null"
row "floor: reading it once through sox" "sox '$out/notes60.wav' -n"
row "notecut notes60.wav (60 notes)" "'$bin/notecut' '$out/notes60.wav'"
row "notecut notes60.snd (60 notes)" "'$bin/notecut' '$out/notes60.snd'"
if command -v aubiocut > /dev/null; then
    row "peer: aubiocut -i notes60.wav" "aubiocut -i '$out/notes60.wav'"
else
    echo "peer: aubiocut not installed"
fi
row "tonegen 440 Hz, 20 harmonics, 60 s" "'$bin/tonegen' < '$out/tonegen.answers'"
row "peer: sox synth 60 s of 20 harmonics" \
    "sox -r 44100 -c 20 -n -b 16 '$out/sox60.wav' synth $audio $tones remix - vol 0.05"
echo "target: notecut and tonegen at 1000x realtime or more"
