# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the frames of an analysis lie on the recording's time line."""

import numpy as np

from .header import file_kind

HOP_SAMPLES = 128  # a partial-track frame comes this many samples after the one before
MAX_LEAD_FRAMES = 1 << 16


def pre_roll_frames(fft_length):
    """Where frame 0 of a partial-track file without lead frames lies, in frame periods after the
    recording's start: trackex centres frame r's window on sample 128 (r - 1) + N/4 - 1.
    """
    if fft_length <= 0 or fft_length > 1 << 24:
        return 0.0
    return (fft_length / 4 - (HOP_SAMPLES + 1)) / HOP_SAMPLES


def lead_frames(header):
    """Frames an analysis from the first sample puts before the usual frame 0. A partial-track file
    keeps their count in harmonic_count, which it has no other use for; a value no analysis could
    give counts none.
    """
    count = header["harmonic_count"]
    return count if 0 <= count <= MAX_LEAD_FRAMES else 0


def frame_times(header, count):
    """Seconds from the start of the recording to each of count frames of a file of this header."""
    period = float(header["frame_period"])
    frames = np.arange(count, dtype=np.float64)
    # A residual's frames lie where those of its track file do.
    if file_kind(header, "") in ("tracks", "residual"):
        frames += pre_roll_frames(header["fft_length"]) - lead_frames(header)
    return frames * period
