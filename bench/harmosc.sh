#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Speed of harmosc: 60 s of a 440 Hz tone with 50 harmonics at 44.1 kHz, as times realtime, beside
# Csound's adsyn playing the same tone from its own (hetro) analysis, and beside the floors of
# writing the output once and of fixed oscillators doing the same amount of work.
# Usage: bench/harmosc.sh [build folder]   (default: build)
set -eu
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/csound.sh"
need_built harmosc harmosc1 synthfloor
label_width=44

# The analysis: "simple" layout, 6000 frames of 0.01 s, amplitudes 8000/h with a slow swell, a
# small vibrato in the deviations, all big-endian.
python3 - "$out/tone60.an" <<'PY'
import math, struct, sys
harmonics, frames, period, f0, rate = 50, 6000, 0.01, 440.0, 44100.0
texts = ["bench", "tone", "", "A4", "mf", "slight", "all", "simple", "60 s bench tone", ""]
head = b"".join(t.encode() + b"\0" for t in texts)
head += struct.pack(">6f4i", 1.0, rate, frames * period, 20000.0, f0, period, 256, harmonics, 1, frames)
body = [struct.pack(">%df" % harmonics, *[0.0] * harmonics)]
for j in range(frames):
    swell = 1.0 + 0.2 * math.sin(2 * math.pi * j * period / 3.0)
    vib = 2.0 * math.sin(2 * math.pi * 5.5 * j * period)
    row = []
    for h in range(1, harmonics + 1):
        row += [8000.0 / h * swell / 2.0, vib * h]
    body.append(struct.pack(">%df" % (2 * harmonics), *row))
with open(sys.argv[1], "wb") as f:
    f.write(head)
    f.write(b"".join(body))
PY

t=$(best_of 5 "$bin/harmosc" "$out/tone60.an" "$out/tone60.wav")
t_harmosc=$t
# The audio made: the synthesis stops one frame before the end, so count the samples written.
audio=$(stat -c %s "$out/tone60.wav" | awk '{printf "%.3f", ($1 - 44) / 2 / 44100}')
report "harmosc ($audio s, 50 harmonics, 44.1 kHz)" "$audio" "$t"
t=$(best_of 5 "$bin/harmosc" -f "$out/tone60.an" "$out/tone60f.wav")
report "harmosc -f (float WAVE)" "$audio" "$t"

"$bin/harmosc1" "$out/tone60.an" "$out/tone60h1.wav" 44100 440 5 1 60 >/dev/null
audio1=$(stat -c %s "$out/tone60h1.wav" | awk '{printf "%.3f", ($1 - 44) / 2 / 44100}')
t=$(best_of 5 "$bin/harmosc1" "$out/tone60.an" "$out/tone60h1.wav" 44100 440 5 1 60)
t_harmosc1=$t
report "harmosc1 (5 harmonics, 44.1 kHz)" "$audio1" "$t"

# Floor: writing 60 s of 16-bit samples once.
t=$(best_of 5 dd if=/dev/zero of="$out/floor.raw" bs=1M count=5 conv=fsync)
report "floor: writing 5.3 MB once (dd)" "$audio" "$t"

# Floor of the synthesis itself: as many fixed sine oscillators, vector code, the same length
# and output path (synthfloor); ours / floor says how far above the cost of the work we are.
for pair in "50 $t_harmosc" "5 $t_harmosc1"; do
    set -- $pair
    tf=$(best_of 5 "$bin/synthfloor" "$1" "$audio" 44100 "$out/floor$1.wav")
    report "floor: $1 fixed oscillators (synthfloor)" "$audio" "$tf"
    echo "$2 $tf $1" | awk '{printf "  harmosc%s / floor: %.1fx\n", $3 == 5 ? "1 at 5 harmonics" : " at 50 harmonics", $1 / $2}'
done

if command -v csound >/dev/null 2>&1 && command -v sox >/dev/null 2>&1; then
    # Csound analyses the first 30 s of harmosc's tone with hetro and plays it back with adsyn.
    sox "$out/tone60.wav" "$out/tone30.wav" trim 0 30
    csound -U hetro -s44100 -f440 -h50 -d30 -n1000 -M32767 "$out/tone30.wav" "$out/tone30.het" >/dev/null 2>&1
    write_csd "$out/adsyn.csd" "$out/adsyn.wav" "a1 adsyn 1, 1, 1, \"$out/tone30.het\"" "i1 0 30"
    t=$(best_of 5 csound "$out/adsyn.csd")
    report "csound adsyn (30 s, 50 harmonics, 44.1 kHz)" 30 "$t"
else
    echo "csound or sox not installed: adsyn not measured"
fi
