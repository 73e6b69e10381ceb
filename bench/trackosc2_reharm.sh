#!/bin/sh
# Speed of trackosc2 and reharm on the track file of 60 s of a 440 Hz tone of 20 harmonics (made by
# trackex), as times realtime (seconds of analysed sound per second), beside the floor of reading
# the track file once, rubberband -t 2 stretching the same sound, and aubiopitch tracking its pitch.
# Usage: bench/trackosc2_reharm.sh [build folder]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bin=$build/bin
out=$here/out
mkdir -p "$out"
for program in trackex trackosc2 reharm makesignal; do
    [ -x "$bin/$program" ] || { echo "$program not built in $bin" >&2; exit 1; }
done

wav=$out/tone440x20.wav
mq=$out/tone440x20.mq
"$bin/makesignal" tone 440 20 60 0.6 "$wav" >/dev/null
# A headfile: an analysis header with empty texts and zero numbers.
python3 -c "import sys; open(sys.argv[1], 'wb').write(b'\0' * 10 + b'\0' * 40)" "$out/bench-head.an"
"$bin/trackex" 100 "$out/bench-head.an" "$wav" "$mq" -60 >/dev/null

# Best of three wall-clock runs, in seconds; PREPARE runs before each (trackosc2 refuses to overwrite).
best_of_three() {
    best=
    for run in 1 2 3; do
        eval "${PREPARE:-:}"
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-1e9}" | awk '{d = $2 - $1; print (d < $3) ? d : $3}')
    done
    echo "$best"
}
realtime() { echo "$1" | awk '{printf "%.0f", 60 / $1}'; }
report() { printf '%-58s %8.3f s  %6sx realtime\n' "$1" "$2" "$(realtime "$2")"; }

echo "input: $(basename "$mq"), $(stat -c %s "$mq") bytes, from 60 s of sound (trackex fmin 100, -60 dB)"
t=$(best_of_three cat "$mq")
report "floor: reading the track file once (cat)" "$t"

PREPARE='rm -f "$out/trackosc2.wav"'
t1=$(best_of_three "$bin/trackosc2" "$mq" "$out/trackosc2.wav" 1 1)
report "trackosc2, time factor 1" "$t1"
t2=$(best_of_three "$bin/trackosc2" "$mq" "$out/trackosc2.wav" 2 2)
report "trackosc2, time factor 2" "$t2"
t3=$(best_of_three "$bin/trackosc2" "$mq" "$out/trackosc2.wav" 1 2)
report "trackosc2, time factor 1 -> 2" "$t3"
PREPARE=':'
if command -v rubberband >/dev/null 2>&1; then
    tr=$(best_of_three rubberband -q -t 2 "$wav" "$out/rubberband2.wav")
    report "rubberband -t 2 (the sound itself)" "$tr"
    echo "$tr $t2" | awk '{printf "  trackosc2 at factor 2 is %.1fx faster than rubberband -t 2\n", $1 / $2}'
else
    echo "rubberband not installed: no time-stretching comparison"
fi

t=$(best_of_three env TMPDIR="$out" "$bin/reharm" "$mq" "$out/reharm.an" 300 600 -10 0.05 440 20)
report "reharm (frmin 300, frmax 600, 20 harmonics)" "$t"
if command -v aubiopitch >/dev/null 2>&1; then
    t=$(best_of_three aubiopitch -i "$wav")
    report "aubiopitch (the sound itself)" "$t"
else
    echo "aubio-tools not installed: no pitch-tracking comparison"
fi
