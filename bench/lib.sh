# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers shared by the benchmark scripts; each sources it first with . "$(dirname "$0")/lib.sh"
# and passes on its own arguments, so $1 here is the script's build folder (default: build).
#
# Sets here (the bench folder), build (absolute), bin and out (created), and gives need_built,
# best_of, report and make_headfile.

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" 2>/dev/null && pwd) ||
    { echo "bench: no build folder ${1:-$here/../build}" >&2; exit 1; }
bin=$build/bin
out=$here/out
mkdir -p "$out"

# Shell text best_of runs before each timed run, outside the timing (e.g. removing an output the
# program refuses to overwrite). Only the script sets it: a value from the environment is dropped.
PREPARE=:
# Width of the label column of report; a script with long labels sets its own.
label_width=52

# need_built PROGRAM...: stop unless each program is built in $bin.
need_built() {
    for bench_program in "$@"; do
        [ -x "$bin/$bench_program" ] || { echo "$bench_program not built in $bin" >&2; exit 1; }
    done
}

# best_of N COMMAND...: the best of N wall-clock runs of COMMAND, in seconds. The best run is the
# one least disturbed: on a shared machine single runs vary by half. A failing run stops the
# script, so a program that fails fast is never reported as fast.
best_of() {
    bench_left=$1
    shift
    bench_best=
    while [ "$bench_left" -gt 0 ]; do
        eval "$PREPARE"
        bench_start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; exit 1; }
        bench_end=$(date +%s.%N)
        bench_best=$(echo "$bench_start $bench_end ${bench_best:-1e9}" | awk '{d = $2 - $1; print (d < $3) ? d : $3}')
        bench_left=$((bench_left - 1))
    done
    echo "$bench_best"
}

# report LABEL AUDIO_SECONDS SECONDS: one line of the time taken and the seconds of audio handled
# per second (x realtime).
report() {
    awk -v label="$1" -v audio="$2" -v t="$3" -v width="$label_width" \
        'BEGIN {printf "%-" width "s %9.4f s  %8.1fx realtime\n", label, t, audio / t}'
}

# make_headfile PATH: a headfile with empty texts at PATH, made by headgen (which refuses to
# overwrite, so an old one is removed first).
make_headfile() {
    need_built headgen
    rm -f "$1"
    bench_made=$("$bin/headgen" "$1") || { echo "bench: $bench_made" >&2; exit 1; }
}

# make_note_melody OUT.wav: twelve 5 s notes from G3 to D5, 20 harmonics, 0.8 % vibrato, one after
# the other (sox joins them); the notes are made beside OUT.
make_note_melody() {
    bench_notes=""
    for bench_f in 196 220 247 262 294 330 349 392 440 494 523 587; do
        "$bin/makesignal" tone $bench_f 20 5 0.8 "${1%.wav}-$bench_f.wav" >/dev/null
        bench_notes="$bench_notes ${1%.wav}-$bench_f.wav"
    done
    # shellcheck disable=SC2086
    sox $bench_notes "$1"
}
