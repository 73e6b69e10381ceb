# SPDX-License-Identifier: GPL-3.0-or-later
"""Harmonic analyses (".an"): the initial phases, then one record per frame, in four layouts.

The arithmetic is single precision, in the order the suite's loaders use, so that the amplitudes
and deviations here are the very numbers the programs synthesise from.
"""

import numpy as np

from .errors import FormatError
from .header import field_offset

F32 = np.float32
F64 = np.float64
# "full" and "compressed" store FFT magnitudes; the sinusoid's amplitude is stored / (0.27 × N).
FFT_MAGNITUDE_FACTOR = F32(0.27)
PHASE_DTYPE = np.dtype(">f4")
FLOAT_PAIR = np.dtype([("amp", ">f4"), ("dev", ">f4")])
CODE_PAIR = np.dtype([("amp", ">u2"), ("dev", ">u2")])


class Layout:
    """Where a layout keeps harmonic h, and how big its two blocks are, for one header."""

    def __init__(self, name, phase_count, pair_count, pair_dtype, first_pair, pair_step):
        self.name = name
        self.phase_count = phase_count  # entries of the initial-phase block
        self.pair_count = pair_count    # pairs in each frame record
        self.pair_dtype = pair_dtype
        self.first_pair = first_pair    # the pair of harmonic 1
        self.pair_step = pair_step      # pairs from one harmonic to the next
        self.phase_bytes = phase_count * PHASE_DTYPE.itemsize
        self.frame_bytes = pair_count * pair_dtype.itemsize

    def pairs_of_harmonics(self, harmonic_count):
        return self.first_pair + self.pair_step * np.arange(harmonic_count)


def harmonic_layout(header, path):
    """The Layout the header's analysis_format, fft_length and harmonic_count give."""
    name = header["analysis_format"]
    n, h = header["fft_length"], header["harmonic_count"]
    if h < 0:
        raise FormatError(path, field_offset(header, "harmonic_count"), "negative harmonic count %d" % h)
    if name == "full":
        # One pair per FFT bin, spanning two periods of the fundamental: harmonic h is bin 2h.
        bins = n // 2 if n > 0 else 0
        if bins == 0 or (h > 0 and 2 * h >= bins):
            raise FormatError(path, field_offset(header, "fft_length"),
                              "FFT length %d has no bin for harmonic %d" % (n, h))
        return Layout(name, bins, bins, FLOAT_PAIR, 2, 2)
    # With no harmonics, a frame still holds one pair: the frame's summary.
    pairs = max(h, 1)
    if name == "compact":
        return Layout(name, h, pairs, CODE_PAIR, 0, 1)
    return Layout(name, h, pairs, FLOAT_PAIR, 0, 1)


def amplitude_scale(header):
    """What a stored float amplitude is multiplied by: 1 / (0.27 × N) for FFT magnitudes."""
    if header["analysis_format"] in ("full", "compressed"):
        return F32(1) / (FFT_MAGNITUDE_FACTOR * F32(header["fft_length"]))
    return F32(1)


def compact_deviation_step(fundamental):
    return F32(fundamental) / F32(32768) if fundamental > 0 else F32(0.125)


class HarmonicAnalysis:
    """A harmonic analysis read by veska.read: plain numpy arrays on the recording's time line.

    header   the analysis header, a dict keyed by field name
    amp      [frame, harmonic - 1]: linear amplitude, 16-bit scale, for every record of the file
             (harmex writes one more than its frame_count, which is what the programs read)
    dev      [frame, harmonic - 1]: frequency deviation in Hz from harmonic × fundamental
             (amp and dev are doubles; rounded to single they are the programs' very numbers)
    freq     [frame, harmonic - 1]: frequency in Hz
    phases   the initial phases as stored (radians): one per harmonic, or one per FFT bin ("full")
    times    [frame]: seconds from the start of the recording
    bins_amp, bins_dev   "full" only: [frame, bin] for every FFT bin (bin 2h is harmonic h), the
             deviation from bin × fundamental / 2; None for the other layouts
    """

    kind = "harmonic"

    def __init__(self, path, header, amp, dev, phases, times, bins_amp=None, bins_dev=None):
        self.path = path
        self.header = header
        self.format = header["analysis_format"]
        self.amp = amp
        self.dev = dev
        harmonics = np.arange(1, amp.shape[1] + 1, dtype=np.float64)
        self.freq = harmonics * float(header["fundamental"]) + dev.astype(np.float64)
        self.phases = phases
        self.times = times
        self.bins_amp = bins_amp
        self.bins_dev = bins_dev

    def __repr__(self):
        return "<veska.HarmonicAnalysis %s: %d frames, %d harmonics, %s>" % (
            self.path, self.amp.shape[0], self.amp.shape[1], self.format)


def decode_harmonics(data, start, header, path, frame_times):
    """The frames after the header (at start) of a harmonic analysis, to the end of the file."""
    layout = harmonic_layout(header, path)
    if len(data) - start < layout.phase_bytes:
        raise FormatError(path, len(data), "the file ends inside the initial phases (%d bytes from byte %d)"
                          % (layout.phase_bytes, start))
    phases = np.frombuffer(data, PHASE_DTYPE, layout.phase_count, start).astype(F32)
    first = start + layout.phase_bytes
    frames, rest = divmod(len(data) - first, layout.frame_bytes)
    if rest:
        raise FormatError(path, first + frames * layout.frame_bytes,
                          "the file ends inside frame %d (%d of its %d bytes)" % (frames, rest, layout.frame_bytes))
    # harmex writes one record more than it counts; the programs read frame_count of them.
    if frames < header["frame_count"]:
        raise FormatError(path, len(data), "the file ends after %d frames; its header counts %d"
                          % (frames, header["frame_count"]))
    records = np.frombuffer(data, layout.pair_dtype, frames * layout.pair_count, first)
    records = records.reshape(frames, layout.pair_count)
    harmonic_count = header["harmonic_count"]
    times = frame_times(header, frames)
    # The loaders' last multiplication, done exactly: a product of two singles fits a double, and
    # rounding it to single gives the loaders' value, while a writer can still divide it back.
    if layout.name == "compact":
        chosen = records[:, layout.pairs_of_harmonics(harmonic_count)]
        numbers = np.arange(1, harmonic_count + 1, dtype=F32)
        step = float(compact_deviation_step(header["fundamental"]))
        amp = chosen["amp"].astype(F64) * float(F32(header["peak"]))
        dev = ((chosen["dev"].astype(np.int32) - 32768).astype(F32) * numbers).astype(F64) * step
        return HarmonicAnalysis(path, header, amp, dev, phases, times)
    every_amp = records["amp"].astype(F64) * float(amplitude_scale(header))
    every_dev = records["dev"].astype(F64)
    chosen = layout.pairs_of_harmonics(harmonic_count)
    amp, dev = every_amp[:, chosen], every_dev[:, chosen]
    if layout.name == "full":
        return HarmonicAnalysis(path, header, amp, dev, phases, times, every_amp, every_dev)
    return HarmonicAnalysis(path, header, amp, dev, phases, times)


def _stored_fft_magnitudes(amp, scale):
    """Stored values that the loaders' stored × scale turns into amp (rounded to single).

    An amplitude read by this module divides back to its stored value exactly; one rounded to
    single precision may have come from two stored values, and either gives the programs amp.
    """
    stored = (amp / float(scale)).astype(F32)
    wanted = amp.astype(F32)
    for direction in (np.inf, -np.inf):
        wrong = stored * scale != wanted
        if not wrong.any():
            break
        neighbour = np.nextafter(stored, F32(direction))
        stored = np.where(wrong & (neighbour * scale == wanted), neighbour, stored)
    return stored


def _codes(values, what):
    codes = np.rint(values)
    bad = ~((codes >= 0) & (codes <= 65535))
    if bad.any():
        frame, harmonic = np.argwhere(bad)[0]
        raise ValueError("%s of harmonic %d in frame %d does not fit a 16-bit code" % (what, harmonic + 1, frame))
    return codes.astype(np.uint16)


def encode_harmonics(header, amp, dev, phases):
    """The bytes after the header: the phase block, then the frames, in header's layout.

    amp and dev hold harmonic_count columns, or for "full" one column per FFT bin.
    """
    layout = harmonic_layout(header, "the header to write")
    frames = amp.shape[0]
    harmonic_count = header["harmonic_count"]
    if phases is None:
        phases = np.zeros(layout.phase_count, F32)
    phases = np.asarray(phases, dtype=np.float64)
    if phases.shape != (layout.phase_count,):
        raise ValueError("a %s analysis of %d harmonics takes %d initial phases, not shape %s"
                         % (layout.name, harmonic_count, layout.phase_count, phases.shape))
    records = np.zeros((frames, layout.pair_count), layout.pair_dtype)
    where = layout.pairs_of_harmonics(amp.shape[1]) if amp.shape[1] == harmonic_count else np.arange(layout.pair_count)
    if layout.name == "compact":
        step = float(compact_deviation_step(header["fundamental"]))
        numbers = np.arange(1, harmonic_count + 1, dtype=np.float64)
        peak = float(header["peak"])
        amp64 = amp.astype(np.float64)
        records["amp"][:, where] = _codes(amp64 / peak if peak > 0 else np.zeros_like(amp64), "amplitude")
        records["dev"][:, where] = _codes(dev.astype(np.float64) / (numbers * step) + 32768, "deviation")
    else:
        scale = amplitude_scale(header)
        stored = amp.astype(F32) if scale == 1 else _stored_fft_magnitudes(amp, scale)
        records["amp"][:, where] = stored
        records["dev"][:, where] = dev.astype(F32)
    return phases.astype(PHASE_DTYPE).tobytes() + records.tobytes()


def compact_step_for(amp):
    """The amplitude step harmpack would choose: the largest amplitude over 32767."""
    largest = float(np.max(amp)) if amp.size else 0.0
    return float(F32(largest) / F32(32767)) if largest > 0 else 0.0

