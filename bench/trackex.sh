#!/bin/sh
# Speed of trackex on 60 s at 44.1 kHz: a 100 Hz tone of 20 harmonics (fmin 100) and white noise
# (the worst case for matching), as times realtime, beside the floor of reading the input once and
# beside Csound's ATS analysis (csound -U atsa, hop 128 samples) of the same input.
# Usage: bench/trackex.sh [build folder]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bin=$build/bin
out=$here/out
mkdir -p "$out"
for program in trackex makesignal; do
    [ -x "$bin/$program" ] || { echo "$program not built in $bin" >&2; exit 1; }
done

"$bin/makesignal" tone 100 20 60 1 "$out/tone100x20.wav" >/dev/null
"$bin/makesignal" noise 60 "$out/noise60.wav" >/dev/null
# A headfile: an analysis header with empty texts and zero numbers.
python3 -c "import sys; open(sys.argv[1], 'wb').write(b'\0' * 10 + b'\0' * 40)" "$out/bench-head.an"

# Best of three wall-clock runs, in seconds.
best_of_three() {
    best=
    for run in 1 2 3; do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-1e9}" | awk '{d = $2 - $1; print (d < $3) ? d : $3}')
    done
    echo "$best"
}
ratio() { echo "$1 $2" | awk '{printf "%.0f", $1 / $2}'; }
# report what seconds [audio seconds, 60 when not given]
report() { printf '%-60s %8.3f s  %6sx realtime\n' "$1" "$2" "$(ratio "${3:-60}" "$2")"; }

for input in tone100x20 noise60; do
    wav=$out/$input.wav
    t=$(best_of_three "$bin/trackex" 100 "$out/bench-head.an" "$wav" "$out/$input.mq" 0)
    report "trackex ($input, fmin 100, N 4096, threshold 0 dB)" "$t"
    frames=$(( $(stat -c %s "$out/$input.mq") ))
    printf '%-60s %8d bytes\n' "  output size" "$frames"
    t=$(best_of_three cat "$wav")
    report "floor: reading $input.wav once (cat)" "$t"
    if command -v csound >/dev/null 2>&1; then
        # ATS: window of 4 cycles of 100 Hz (1764 samples); hop 128/1764 of it; no residual. It takes
        # over a minute for 60 s of noise, so it gets the first 20 s of that, compared per second.
        seconds=60
        [ "$input" = noise60 ] && seconds=20
        t=$(best_of_three csound -U atsa -e "$seconds" -l 100 -c 4 -h 0.0726 -F 2 "$wav" "$out/$input.ats")
        report "csound -U atsa ($input, ${seconds} s, lowest 100 Hz, hop 128)" "$t" "$seconds"
    else
        echo "csound not installed: no ATS comparison"
    fi
done
