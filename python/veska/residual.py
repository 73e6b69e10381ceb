# SPDX-License-Identifier: GPL-3.0-or-later
"""Residual files: what the partial tracks of a recording leave out, as the mean square of the rest
in 25 critical bands, one frame for every frame of the track file it goes with (trackex -r)."""

import numpy as np

from .errors import FormatError
from .header import field_offset
# Band b runs from BAND_EDGES_HZ[b] up to the next edge; bands above half the sample rate hold 0.
BAND_EDGES_HZ = np.array([0, 100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320,
                          2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 20000], np.float64)
BANDS = len(BAND_EDGES_HZ) - 1
FRAME = np.dtype((">f4", BANDS))


class ResidualAnalysis:
    """A residual file read by veska.read.

    header   the analysis header, a dict keyed by field name
    bands    [frame, band]: the residual's mean square in the band, in squared sample units of the
             recording (not pre-emphasised)
    edges    the bands' edges in Hz, BANDS + 1 of them
    times    [frame]: seconds from the start of the recording to the centre of the frame's window,
             where the track frame of the same number lies
    """

    kind = "residual"

    def __init__(self, path, header, bands, times):
        self.path = path
        self.header = header
        self.bands = bands
        self.edges = BAND_EDGES_HZ
        self.times = times

    def __repr__(self):
        return "ResidualAnalysis(%r, %d frames)" % (self.path, len(self.bands))


def decode_residual(data, start, header, path, frame_times):
    """The frames after the header (at start): exactly frame_count of them, to the end of the file."""
    left = len(data) - start
    if left % FRAME.itemsize:
        raise FormatError(path, start + left - left % FRAME.itemsize,
                          "the file ends inside a frame (%d bytes of %d)" % (left % FRAME.itemsize, FRAME.itemsize))
    frames = left // FRAME.itemsize
    if header["frame_count"] != frames:
        raise FormatError(path, field_offset(header, "frame_count"),
                          "frame_count %d, but the file holds %d frames" % (header["frame_count"], frames))
    bands = np.frombuffer(data, FRAME, frames, start).astype(np.float32).reshape(frames, BANDS)
    return ResidualAnalysis(path, header, bands, frame_times(header, frames))
