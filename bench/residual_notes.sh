#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the residual brings back on real instrument notes, rendered from a General MIDI sound font by
# fluidsynth (Debian: fluidsynth, fluid-soundfont-gm) when no recordings are given:
#   bench/residual_notes.sh [bin-folder] [threshold-dB] [partials-threshold-dB]
# For each of 21 notes (7 instruments, 3 pitches), the floor between the harmonics of trackex ->
# trackosc2 against the recording's, with and without the residual, at the README's threshold and at
# one that keeps only the partials; the track files' sizes; and the onset of the resynthesis with
# and without trackex -s. Prints one row per note and the medians.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/bin}" && pwd)
low=${2:--60}
high=${3:-20}
font=${VESKA_SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
for tool in fluidsynth sox; do
    command -v "$tool" > /dev/null || { echo "residual_notes: $tool is not installed" >&2; exit 1; }
done
[ -f "$font" ] || { echo "residual_notes: no sound font at $font (VESKA_SOUNDFONT)" >&2; exit 1; }
work=$here/out/notes
mkdir -p "$work"
cd "$work"
rm -f head.an && "$bin/headgen" -i notes head.an > /dev/null

# midi_note FILE PROGRAM KEY: a Standard MIDI file of one note, 1.5 s at velocity 100.
midi_note() {
    python3 - "$@" <<'PY'
import struct, sys
path, program, key = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ticks = 480  # per quarter note; at 120 bpm a quarter is 0.5 s
events = bytes([0x00, 0xC0, program, 0x00, 0x90, key, 100]) + bytes([0x83, 0x60, 0x80, key, 0]) + bytes([0x00, 0xFF, 0x2F, 0x00])
track = b"MTrk" + struct.pack(">I", len(events)) + events
with open(path, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks) + track)
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
size_kb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.0f\n", b / 1024 }'; }

printf '| note | f0 | floor, sines at %s | with residual | sines at %s | with residual | .mq KB at %s / %s | .rs KB | onset late (ms): plain / -s |\n' "$low" "$high" "$low" "$high"
echo "|---|---|---|---|---|---|---|---|---|"
rm -f *.col
for entry in piano:0 violin:40 cello:42 trumpet:56 oboe:68 clarinet:71 flute:73; do
    name=${entry%%:*} program=${entry#*:}
    case $name in cello) keys="48 55 62" ;; violin | flute | oboe) keys="67 74 79" ;; *) keys="57 64 69" ;; esac
    for key in $keys; do
        note=$name-$key
        f0=$(awk -v k="$key" 'BEGIN { printf "%.3f", 440 * 2 ^ ((k - 69) / 12) }')
        midi_note "$note.mid" "$program" "$key"
        fluidsynth -ni -g 1.0 -r 44100 -F "$note.raw.wav" "$font" "$note.mid" > /dev/null 2>&1
        # Mono, 16-bit, from the note's first sound on (fluidsynth starts it at once).
        sox "$note.raw.wav" -b 16 -c 1 "$note.wav" trim 0 1.6
        row="| $note | $f0"
        for threshold in "$low" "$high"; do
            rm -f "$note.mq" "$note.rs" "$note.s.wav" "$note.n.wav"
            "$bin/trackex" -r "$note.rs" 100 head.an "$note.wav" "$note.mq" "$threshold" > /dev/null
            "$bin/trackosc2" "$note.mq" "$note.s.wav" 1 1 > /dev/null
            "$bin/trackosc2" -r "$note.rs" "$note.mq" "$note.n.wav" 1 1 > /dev/null
            sines=$("$bin/soundstat" floor "$note.wav" "$note.s.wav" "$f0" 0.2 1.2 | awk '{ print $3 }')
            noise=$("$bin/soundstat" floor "$note.wav" "$note.n.wav" "$f0" 0.2 1.2 | awk '{ print $3 }')
            echo "$sines" >> "sines$threshold.col"
            echo "$noise" >> "noise$threshold.col"
            row="$row | $sines | $noise"
            size_kb "$note.mq" >> "mq$threshold.col"
            [ "$threshold" = "$high" ] && size_kb "$note.rs" >> rs.col
            [ "$threshold" = "$low" ] && lowmq=$(size_kb "$note.mq")
        done
        row="$row | $lowmq / $(size_kb "$note.mq") | $(size_kb "$note.rs")"
        start=$("$bin/soundstat" onset "$note.wav")
        for option in "" "-s"; do
            rm -f "$note.o.mq" "$note.o.wav"
            "$bin/trackex" $option 100 head.an "$note.wav" "$note.o.mq" "$low" > /dev/null
            "$bin/trackosc2" "$note.o.mq" "$note.o.wav" 1 1 > /dev/null
            late=$(awk -v a="$("$bin/soundstat" onset "$note.o.wav")" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
            echo "$late" >> "onset${option:-plain}.col"
            row="$row$([ -z "$option" ] && echo " | $late" || echo " / $late")"
        done
        echo "$row |"
    done
done
echo "| median | | $(median < "sines$low.col") | $(median < "noise$low.col") | $(median < "sines$high.col") | $(median < "noise$high.col") | $(median < "mq$low.col") / $(median < "mq$high.col") | $(median < rs.col) | $(median < onsetplain.col) / $(median < onset-s.col) |"
