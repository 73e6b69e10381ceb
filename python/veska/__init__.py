# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading and writing the analysis files of the VESKA suite with numpy.

    import veska
    a = veska.read("note.mq")          # or a harmonic analysis, "note.an"
    for t in a.tracks():
        plot(t["time"], t["freq"])

read() gives a HarmonicAnalysis, a TrackAnalysis or a ResidualAnalysis (trackex -r); write_harmonics() and write_tracks() write
files that the suite's programs read. A damaged file raises FormatError, naming the file and the
byte where it goes wrong.
"""

import os

import numpy as np

from .errors import FormatError
from .harmonic import HarmonicAnalysis, compact_step_for, decode_harmonics, encode_harmonics
from .header import HARMONIC_FORMATS, complete_header, decode_header, encode_header, file_kind
from .output import publish
from .residual import ResidualAnalysis, decode_residual
from .timeline import frame_times
from .tracks import TrackAnalysis, decode_tracks, encode_tracks

__all__ = ["read", "write_harmonics", "write_tracks", "FormatError", "HarmonicAnalysis", "TrackAnalysis",
           "ResidualAnalysis"]

# What follows the header, by the kind of file file_kind names.
_DECODERS = {
    "harmonic": decode_harmonics,
    "tracks": decode_tracks,
    "residual": decode_residual,
}


def read(path):
    """Read any analysis file of the suite: a HarmonicAnalysis, a TrackAnalysis or a ResidualAnalysis."""
    with open(path, "rb") as f:
        data = f.read()
    name = os.fspath(path)
    header, start = decode_header(data, name)
    return _DECODERS[file_kind(header, name)](data, start, header, name, frame_times)


def write_tracks(path, header, tracks):
    """Write a partial-track file that trackosc2, tracklist and the plot programs read.

    tracks is a TrackAnalysis, its .frames (records with a link field, written as they are), or
    tracks as .tracks() gives them (points with a frame field; the links are made from them).
    Missing header fields are empty or 0; frame_count is set when it does not fit the frames.
    """
    header = complete_header(header, "MQ")
    if file_kind(header, "the header to write") != "tracks":
        raise ValueError("a partial-track file's analysis_format is 'MQ', not %r" % header["analysis_format"])
    body, frames = encode_tracks(tracks, max(int(header["frame_count"]) - 1, 0))
    # trackex counts one frame more than the file holds (the frames it analysed).
    if max(int(header["frame_count"]) - 1, 0) != frames:
        header["frame_count"] = frames + 1
    publish(path, encode_header(header) + body)


def write_harmonics(path, header, amp, freq=None, phases=None, dev=None):
    """Write a harmonic analysis that harmosc and the other programs read.

    amp[frame, harmonic - 1] is linear on the 16-bit scale; give the frequencies as freq in Hz, or
    as deviations dev from harmonic × fundamental (an exact copy of what was read). phases are the
    initial phases as .phases holds them (default 0). For "full", amp and dev may instead hold a
    column per FFT bin, as .bins_amp and .bins_dev do. The layout is header["analysis_format"]
    (default "simple"); "compact" codes in steps of header["peak"], or of the largest amplitude
    over 32767 when that is not positive. harmonic_count follows amp, and so does frame_count
    unless it counts all of amp's frames or all but the last (as harmex's files do).
    """
    header = complete_header(header, "simple")
    if header["analysis_format"] not in HARMONIC_FORMATS:
        raise ValueError("a harmonic analysis's analysis_format is one of %s" % ", ".join(HARMONIC_FORMATS))
    amp = np.asarray(amp, np.float64)
    if amp.ndim != 2 or amp.shape[1] == 0:
        raise ValueError("amp must be a matrix [frame, harmonic - 1] of at least one harmonic")
    # A "full" matrix with a column per FFT bin is a copy of .bins_amp; its header says the harmonics.
    per_bin = header["analysis_format"] == "full" and amp.shape[1] == int(header["fft_length"]) // 2
    if dev is None and freq is not None:
        numbers = np.arange(amp.shape[1], dtype=np.float64) / 2 if per_bin else np.arange(1, amp.shape[1] + 1)
        dev = np.asarray(freq, np.float64) - numbers * float(np.float32(header["fundamental"]))
    dev = np.zeros(amp.shape) if dev is None else np.asarray(dev)
    if dev.shape != amp.shape:
        raise ValueError("the frequencies must have the shape of amp, %s" % (amp.shape,))
    if not per_bin:
        header["harmonic_count"] = amp.shape[1]
    # harmex counts one record less than it writes; a copy of its file keeps that count.
    if header["frame_count"] not in (amp.shape[0] - 1, amp.shape[0]):
        header["frame_count"] = amp.shape[0]
    if header["analysis_format"] == "compact" and not header["peak"] > 0:
        header["peak"] = compact_step_for(amp)
    publish(path, encode_header(header) + encode_harmonics(header, amp, dev, phases))
