#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# reharm of two builds side by side on the benchmark inputs: the tone (60 s, 440 Hz, 20 harmonics),
# twelve notes one after the other (60 s), the violin melody (60 s), the separated notes (60 s) and
# white noise (20 s).
# First their fundamental tracks frame by frame: per input, how many frames differ, the largest
# difference in Hz, the frames more than 0.01 Hz apart, and whether the .an files are byte for byte
# the same. Then their times on the tone and the melodies beside aubiopitch on the same sound,
# alternating the three over RUNS runs (default 5): medians of wall-clock and of CPU seconds.
# Usage: bench/reharm_compare.sh OLD_BUILD [NEW_BUILD]   (NEW_BUILD defaults to build)
set -eu
[ $# -ge 1 ] || { echo "usage: bench/reharm_compare.sh OLD_BUILD [NEW_BUILD]" >&2; exit 2; }
old=$(cd "$1" && pwd)
shift
. "$(dirname "$0")/lib.sh"
need_built trackex reharm makesignal headgen
[ -x "$old/bin/reharm" ] || { echo "reharm not built in $old" >&2; exit 1; }
command -v sox >/dev/null 2>&1 || { echo "bench: sox is needed to join the notes" >&2; exit 1; }

# The fundamental file lives only inside reharm: a small driver over each build's library prints
# it, compiled with the headers of the tree that build was made from.
driver() {
    tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt")
    g++ -std=c++20 -O2 -pthread -I"$tree" -o "$2" "$here/reharmf0.cpp" "$1/programs/reharm/libreharm_conversion.a" \
        "$1/analysis/libveska_analysis.a" "$1/dsp/libveska_dsp.a" "$1/fileio/libveska_fileio.a" "$1/base/libveska_base.a"
}
driver "$old" "$out/reharmf0-old"
driver "$build" "$out/reharmf0-new"

make_headfile "$out/bench-head.an"
track() { "$bin/trackex" 100 "$out/bench-head.an" "$1" "$2" -60 >/dev/null; }
"$bin/makesignal" tone 440 20 60 0.6 "$out/cmp-tone.wav" >/dev/null
track "$out/cmp-tone.wav" "$out/cmp-tone.mq"
make_note_melody "$out/cmp-melody.wav"
track "$out/cmp-melody.wav" "$out/cmp-melody.mq"
"$bin/makesignal" melody 60 "$out/cmp-violin.wav" >/dev/null
track "$out/cmp-violin.wav" "$out/cmp-violin.mq"
notes=""
for i in $(seq 1 21); do
    "$bin/makesignal" notes $((220 + 10 * i)) "$out/cmp-n$i.wav" >/dev/null
    notes="$notes $out/cmp-n$i.wav"
done
# shellcheck disable=SC2086
sox $notes "$out/cmp-notes.wav" trim 0 60 2>/dev/null
track "$out/cmp-notes.wav" "$out/cmp-notes.mq"
"$bin/makesignal" noise 20 "$out/cmp-noise.wav" >/dev/null
track "$out/cmp-noise.wav" "$out/cmp-noise.mq"

# compare LABEL MQ FRMIN FRMAX THRESH
compare() {
    "$out/reharmf0-old" "$2" "$3" "$4" "$5" >"$out/cmp-old.f0" 2>/dev/null
    "$out/reharmf0-new" "$2" "$3" "$4" "$5" >"$out/cmp-new.f0" 2>/dev/null
    for b in old new; do
        rm -f "$out/cmp-$b.an"
        [ $b = old ] && r=$old/bin/reharm || r=$bin/reharm
        TMPDIR=$out "$r" "$2" "$out/cmp-$b.an" "$3" "$4" "$5" 0.05 440 20 >/dev/null
    done
    # Only the date in the header (its first 48 bytes here) may differ between runs.
    if cmp -s -i 48 "$out/cmp-old.an" "$out/cmp-new.an"; then an=same; else an=DIFFERENT; fi
    paste "$out/cmp-old.f0" "$out/cmp-new.f0" | awk -v label="$1" -v an="$an" '
        { n++; d = $1 - $2; if (d < 0) d = -d; if (d > 0) c++; if (d > 0.01) over++; if (d > m) m = d }
        NF != 2 { short++ }
        END { printf "%-34s %6d frames  %5d differ  %4d > 0.01 Hz  largest %.6f Hz  .an %s%s\n",
                     label, n, c, over, m, an, short ? "  FRAME COUNTS DIFFER" : "" }'
}
compare "tone (300-600 Hz, thresh 1)" "$out/cmp-tone.mq" 300 600 1
compare "tone (300-600 Hz, thresh -10)" "$out/cmp-tone.mq" 300 600 -10
compare "twelve notes (150-1000 Hz)" "$out/cmp-melody.mq" 150 1000 1
compare "violin melody (150-1000 Hz)" "$out/cmp-violin.mq" 150 1000 1
compare "notes (150-1000 Hz)" "$out/cmp-notes.mq" 150 1000 1
compare "noise, 20 s (100-1000 Hz)" "$out/cmp-noise.mq" 100 1000 1

# time_runs NAME COMMAND...: one run's wall-clock and CPU seconds appended to $out/NAME.times.
time_runs() {
    name=$1
    shift
    /usr/bin/time -f '%e %U %S' -o "$out/$name.last" "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; exit 1; }
    cat "$out/$name.last" >>"$out/$name.times"
}
# median_of NAME COLUMN: the median of wall (1) or CPU (2: user + system) seconds.
median_of() {
    awk -v c="$2" '{ print (c == 1) ? $1 : $2 + $3 }' "$out/$1.times" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
runs=${RUNS:-5}
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed for the times" >&2; exit 1; }
command -v aubiopitch >/dev/null 2>&1 && aubio=yes || { aubio=no; echo "aubio-tools not installed: no aubiopitch rows"; }
# speed LABEL MQ WAV FRMIN FRMAX
speed() {
    rm -f "$out"/speed-*.times
    n=0
    while [ $n -lt "$runs" ]; do
        time_runs speed-old env TMPDIR="$out" "$old/bin/reharm" "$2" "$out/speed-old.an" "$4" "$5" 1 0.05 440 20
        time_runs speed-new env TMPDIR="$out" "$bin/reharm" "$2" "$out/speed-new.an" "$4" "$5" 1 0.05 440 20
        time_runs speed-oldone env VESKA_THREADS=1 TMPDIR="$out" "$old/bin/reharm" "$2" "$out/speed-oldone.an" "$4" "$5" 1 0.05 440 20
        time_runs speed-one env VESKA_THREADS=1 TMPDIR="$out" "$bin/reharm" "$2" "$out/speed-one.an" "$4" "$5" 1 0.05 440 20
        [ $aubio = yes ] && time_runs speed-aubio aubiopitch -i "$3"
        n=$((n + 1))
    done
    for row in "old:reharm, $1, old build" "new:reharm, $1, new build" "oldone:reharm, $1, old build, one thread" \
        "one:reharm, $1, new build, one thread" \
        "aubio:aubiopitch, $1 (the sound itself)"; do
        name=${row%%:*}
        [ -f "$out/speed-$name.times" ] || continue
        printf "%-58s wall %7.3f s   cpu %7.3f s\n" "${row#*:}" "$(median_of "speed-$name" 1)" "$(median_of "speed-$name" 2)"
    done
}
echo "medians of $runs alternating runs on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
speed "tone (300-600 Hz)" "$out/cmp-tone.mq" "$out/cmp-tone.wav" 300 600
speed "twelve notes (150-1000 Hz)" "$out/cmp-melody.mq" "$out/cmp-melody.wav" 150 1000
speed "violin melody (150-1000 Hz)" "$out/cmp-violin.mq" "$out/cmp-violin.wav" 150 1000
