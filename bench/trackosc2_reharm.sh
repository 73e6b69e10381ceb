#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Speed of trackosc2 and reharm on the track file of 60 s of a 440 Hz tone of 20 harmonics (made by
# trackex), as times realtime (seconds of analysed sound per second), beside the floor of reading
# the track file once, Csound's ATSadd playing the sound's atsa analysis at factors 1 and 2,
# rubberband -t 2 stretching the same sound, and aubiopitch tracking its pitch.
# Usage: bench/trackosc2_reharm.sh [build folder]   (default: build)
set -eu
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/csound.sh"
need_built trackex trackosc2 reharm makesignal headgen synthfloor
label_width=58

wav=$out/tone440x20.wav
mq=$out/tone440x20.mq
"$bin/makesignal" tone 440 20 60 0.6 "$wav" >/dev/null
make_headfile "$out/bench-head.an"
"$bin/trackex" 100 "$out/bench-head.an" "$wav" "$mq" -60 >/dev/null


echo "input: $(basename "$mq"), $(stat -c %s "$mq") bytes, from 60 s of sound (trackex fmin 100, -60 dB)"
t=$(best_of 3 cat "$mq")
report "floor: reading the track file once (cat)" 60 "$t"

# trackosc2 refuses to overwrite its output.
PREPARE='rm -f "$out/trackosc2.wav"'
t1=$(best_of 3 "$bin/trackosc2" "$mq" "$out/trackosc2.wav" 1 1)
report "trackosc2, time factor 1" 60 "$t1"
t2=$(best_of 3 "$bin/trackosc2" "$mq" "$out/trackosc2.wav" 2 2)
report "trackosc2, time factor 2" 60 "$t2"
t3=$(best_of 3 "$bin/trackosc2" "$mq" "$out/trackosc2.wav" 1 2)
report "trackosc2, time factor 1 -> 2" 60 "$t3"
PREPARE=':'
# The synthesis floor: as many fixed sine oscillators as the tone has harmonics, vector code, the
# same output path, for 60 and 120 s (synthfloor).
for factor in 1 2; do
    tf=$(best_of 3 "$bin/synthfloor" 20 $((60 * factor)) 44100 "$out/floor20.wav")
    report "floor: 20 fixed oscillators, $((60 * factor)) s (synthfloor)" 60 "$tf"
    theirs=$t1
    [ "$factor" -eq 2 ] && theirs=$t2
    echo "$theirs $tf $factor" | awk '{printf "  trackosc2 at factor %d / floor: %.1fx\n", $3, $1 / $2}'
done

# Csound's ATSadd playing the same tone from its own (atsa) analysis, at factors 1 and 2. The
# analysis takes about a minute, so it is kept while it is newer than the signal maker (the sound is
# made again, the same, on every run).
if command -v csound >/dev/null 2>&1; then
    ats=$out/tone440x20.ats
    [ -s "$ats" ] && [ "$ats" -nt "$bin/makesignal" ] || csound -U atsa "$wav" "$ats" </dev/null >/dev/null 2>&1
    for factor in 1 2; do
        write_csd "$out/atsadd$factor.csd" "$out/atsadd$factor.wav" "iparts ATSinfo \"$ats\", 3
idur ATSinfo \"$ats\", 7
ktime line 0, p3, idur
a1 ATSadd ktime, 1, \"$ats\", 1, iparts" "f1 0 16384 10 1
i1 0 $((60 * factor))"
        ta=$(best_of 3 csound "$out/atsadd$factor.csd")
        report "csound ATSadd, time factor $factor" 60 "$ta"
        theirs=$t1
        [ "$factor" -eq 2 ] && theirs=$t2
        echo "$ta $theirs $factor" | awk '{printf "  trackosc2 at factor %d is %.1fx faster than ATSadd\n", $3, $1 / $2}'
    done
else
    echo "csound not installed: no ATSadd comparison"
fi

if command -v rubberband >/dev/null 2>&1; then
    tr=$(best_of 3 rubberband -q -t 2 "$wav" "$out/rubberband2.wav")
    report "rubberband -t 2 (the sound itself)" 60 "$tr"
    echo "$tr $t2" | awk '{printf "  trackosc2 at factor 2 is %.1fx faster than rubberband -t 2\n", $1 / $2}'
else
    echo "rubberband not installed: no time-stretching comparison"
fi

# reharm_beside_aubiopitch LABEL MQ WAV FRMIN FRMAX: reharm on the tracks, aubiopitch on the sound.
reharm_beside_aubiopitch() {
    t=$(best_of 3 env TMPDIR="$out" "$bin/reharm" "$2" "$out/reharm.an" "$4" "$5" 1 0.05 440 20)
    report "reharm, $1 (frmin $4, frmax $5, 20 harm.)" 60 "$t"
    # The searches run on several threads; one thread shows what each costs.
    t=$(best_of 3 env VESKA_THREADS=1 TMPDIR="$out" "$bin/reharm" "$2" "$out/reharm.an" "$4" "$5" 1 0.05 440 20)
    report "reharm, $1, one thread" 60 "$t"
    if command -v aubiopitch >/dev/null 2>&1; then
        t=$(best_of 3 aubiopitch -i "$3")
        report "aubiopitch, $1 (the sound itself)" 60 "$t"
    else
        echo "aubio-tools not installed: no pitch-tracking comparison"
    fi
}
reharm_beside_aubiopitch "tone" "$mq" "$wav" 300 600

# A melody for reharm's search over a wide range: twelve notes from G3 to D5.
if command -v sox >/dev/null 2>&1; then
    make_note_melody "$out/melody12.wav"
    "$bin/trackex" 100 "$out/bench-head.an" "$out/melody12.wav" "$out/melody12.mq" -60 >/dev/null
    reharm_beside_aubiopitch "melody" "$out/melody12.mq" "$out/melody12.wav" 150 1000
else
    echo "sox not installed: no melody for reharm"
fi
