# SPDX-License-Identifier: GPL-3.0-or-later
# Csound files for the bench scripts that time a Csound peer; sourced after lib.sh.

# write_csd CSD WAV ORCHESTRA SCORE: a one-instrument Csound file at CSD that writes a mono 44.1 kHz
# WAVE file to WAV (samples on the 16-bit scale), with instrument 1's body and the score given.
write_csd() {
    cat > "$1" <<CSD
<CsoundSynthesizer>
<CsOptions>
-d -m0 -O null -W -o $2
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 32
nchnls = 1
0dbfs = 32768
instr 1
$3
out a1
endin
</CsInstruments>
<CsScore>
$4
</CsScore>
</CsoundSynthesizer>
CSD
}
