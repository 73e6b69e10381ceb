# SPDX-License-Identifier: GPL-3.0-or-later
"""Partial-track files (".mq"): frames of peak records, linked into the next frame, to the file's end."""

import math

import numpy as np

from .errors import FormatError
from .header import field_offset

# Disk layout of a record: amp, freq, phase (big-endian floats), link (big-endian int16); 14 bytes.
RECORD = np.dtype([("amp", ">f4"), ("freq", ">f4"), ("phase", ">f4"), ("link", ">i2")])
COUNT_BYTES = 2  # each frame starts with a big-endian int16 record count
MAX_RECORDS = 32767

FRAME_RECORD = np.dtype([("freq", "f4"), ("amp", "f4"), ("amp_deemphasised", "f8"),
                         ("phase", "f4"), ("link", "i2")])
TRACK_POINT = np.dtype([("frame", "i4"), ("time", "f8"), ("freq", "f4"), ("amp", "f4"),
                        ("amp_deemphasised", "f8"), ("phase", "f4")])


def deemphasised(amp, freq, sample_rate):
    """Amplitudes of the recording itself: trackex measures on the signal filtered by 1 - 0.95 z^-1."""
    return amp / np.sqrt(1.9025 - 1.9 * np.cos(2 * math.pi * np.asarray(freq, np.float64) / sample_rate))


class TrackAnalysis:
    """A partial-track file read by veska.read.

    header   the analysis header, a dict keyed by field name
    frames   one structured array per frame, its records in file order: freq (Hz), amp (as stored,
             of the pre-emphasised signal), amp_deemphasised (the recording's), phase (radians),
             link (1-based position of the continuing record in the next frame, 0 for none)
    times    [frame]: seconds from the start of the recording to the centre of the frame's window
    """

    kind = "tracks"

    def __init__(self, path, header, records, counts, times):
        self.path = path
        self.header = header
        self.times = times
        self._records = records
        self._counts = counts
        self.frames = np.split(records, np.cumsum(counts)[:-1]) if len(counts) else []

    def tracks(self):
        """Each partial followed through its links, as structured arrays of frame, time, freq, amp,
        amp_deemphasised and phase; ordered by where they begin.

        Link k continues as the k-th record of the next frame; a link naming no record there ends
        the track, and a record two links name continues the first of them.
        """
        records, counts = self._records, self._counts
        total = len(records)
        if total == 0:
            return []
        starts = np.cumsum(counts) - counts
        frame_of = np.repeat(np.arange(len(counts), dtype=np.int64), counts)
        next_counts = np.append(counts[1:], 0)
        next_starts = np.append(starts[1:], 0)
        link = records["link"].astype(np.int64)
        followed = (link >= 1) & (link <= next_counts[frame_of])
        target = np.full(total, -1, np.int64)
        target[followed] = next_starts[frame_of[followed]] + link[followed] - 1
        linked = np.flatnonzero(followed)
        _, first = np.unique(target[linked], return_index=True)
        keep = np.zeros(total, bool)
        keep[linked[first]] = True
        target[~keep] = -1
        begins = np.ones(total, bool)
        begins[target[target >= 0]] = False
        root = np.where(begins, np.arange(total), -1)
        # A target always lies in the frame after its source, so one pass in frame order settles all.
        for r in range(len(counts) - 1):
            source = slice(starts[r], starts[r] + counts[r])
            t = target[source]
            continued = t >= 0
            root[t[continued]] = root[source][continued]
        order = np.argsort(root, kind="stable")
        points = np.empty(total, TRACK_POINT)
        points["frame"] = frame_of[order]
        points["time"] = self.times[frame_of[order]]
        for name in ("freq", "amp", "amp_deemphasised", "phase"):
            points[name] = records[name][order]
        return np.split(points, np.flatnonzero(np.diff(root[order])) + 1)

    def __repr__(self):
        return "<veska.TrackAnalysis %s: %d frames, %d records>" % (self.path, len(self.frames), len(self._records))


def decode_tracks(data, start, header, path, frame_times):
    """The frames after the header (at start), read up to the end of the file."""
    sample_rate = header["sample_rate"]
    if not (sample_rate > 0 and math.isfinite(sample_rate)):
        raise FormatError(path, field_offset(header, "sample_rate"),
                          "sample rate %r cannot place the tracks' frames" % sample_rate)
    offsets, counts = [], []
    pos, end = start, len(data)
    while pos < end:
        if end - pos < COUNT_BYTES:
            raise FormatError(path, pos, "the file ends inside the record count of frame %d" % len(counts))
        count = int.from_bytes(data[pos:pos + COUNT_BYTES], "big", signed=True)
        if count < 0:
            raise FormatError(path, pos, "frame %d has a negative record count (%d)" % (len(counts), count))
        left = end - pos - COUNT_BYTES
        if count * RECORD.itemsize > left:
            raise FormatError(path, pos, "frame %d claims %d records (%d bytes) but %d bytes are left"
                              % (len(counts), count, count * RECORD.itemsize, left))
        offsets.append(pos + COUNT_BYTES)
        counts.append(count)
        pos += COUNT_BYTES + count * RECORD.itemsize
    stored = [np.frombuffer(data, RECORD, c, o) for o, c in zip(offsets, counts)]
    stored = np.concatenate(stored) if stored else np.empty(0, RECORD)
    records = np.empty(len(stored), FRAME_RECORD)
    for name in ("freq", "amp", "phase", "link"):
        records[name] = stored[name]
    records["amp_deemphasised"] = deemphasised(records["amp"].astype(np.float64), records["freq"], sample_rate)
    counts = np.array(counts, np.int64)
    return TrackAnalysis(path, header, records, counts, frame_times(header, len(counts)))


def _field(item, name):
    return np.asarray(item[name])


def _is_frame_list(tracks):
    first = tracks[0]
    names = first.dtype.names if hasattr(first, "dtype") else tuple(first.keys())
    if names and "link" in names:
        return True
    if names and "frame" in names:
        return False
    raise TypeError("write_tracks takes frames (records with a link field) or tracks (points with a frame field)")


def _frames_from_tracks(tracks, frame_total):
    """Frames of records, links set, from tracks of points on consecutive frames."""
    frame = np.concatenate([_field(t, "frame").astype(np.int64).ravel() for t in tracks])
    lengths = np.array([_field(t, "frame").size for t in tracks], np.int64)
    owner = np.repeat(np.arange(len(tracks)), lengths)
    same_track = owner[1:] == owner[:-1]
    steps = np.diff(frame)
    broken = same_track & (steps != 1)
    if broken.any() or (frame < 0).any():
        k = int(owner[1:][broken][0]) if broken.any() else int(owner[frame < 0][0])
        raise ValueError("track %d does not run over consecutive frames from frame 0 on" % k)
    total = len(frame)
    frame_total = max(frame_total, int(frame.max()) + 1 if total else 0)
    freq = np.concatenate([_field(t, "freq").astype(np.float32).ravel() for t in tracks])
    # Records of a frame lie in increasing frequency; equal ones keep the order of their tracks.
    order = np.lexsort((np.arange(total), freq, frame))
    counts = np.bincount(frame, minlength=frame_total)
    if counts.max(initial=0) > MAX_RECORDS:
        raise ValueError("a frame holds more than %d records" % MAX_RECORDS)
    starts = np.cumsum(counts) - counts
    position = np.empty(total, np.int64)
    position[order] = np.arange(total) - starts[frame[order]]
    link = np.zeros(total, np.int64)
    link[:-1] = np.where(same_track, position[1:] + 1, 0)
    records = np.empty(total, RECORD)
    records["freq"] = freq
    for name in ("amp", "phase"):
        records[name] = np.concatenate([_field(t, name).astype(np.float32).ravel() for t in tracks])
    records["link"] = link
    return records[order], counts


def _frames_as_stored(frames):
    counts = np.array([len(f) for f in frames], np.int64)
    if counts.max(initial=0) > MAX_RECORDS:
        raise ValueError("a frame holds more than %d records" % MAX_RECORDS)
    records = np.empty(int(counts.sum()), RECORD)
    for name in ("amp", "freq", "phase"):
        records[name] = np.concatenate([_field(f, name).astype(np.float32).ravel() for f in frames]) \
            if len(frames) else []
    links = np.concatenate([_field(f, "link").astype(np.int64).ravel() for f in frames]) if len(frames) else []
    if len(links) and (np.min(links) < -32768 or np.max(links) > 32767):
        raise ValueError("a link does not fit 16 bits")
    records["link"] = links
    return records, counts


def encode_tracks(tracks, frame_total):
    """(bytes of the frames, number of frames) from frames, tracks, or a TrackAnalysis."""
    if hasattr(tracks, "frames"):
        tracks = tracks.frames
    tracks = list(tracks)
    if tracks and _is_frame_list(tracks):
        records, counts = _frames_as_stored(tracks)
    elif tracks:
        records, counts = _frames_from_tracks(tracks, frame_total)
    else:
        records, counts = np.empty(0, RECORD), np.zeros(frame_total, np.int64)
    pieces = []
    start = 0
    for count in counts:
        pieces.append(int(count).to_bytes(COUNT_BYTES, "big"))
        pieces.append(records[start:start + count].tobytes())
        start += count
    return b"".join(pieces), len(counts)
