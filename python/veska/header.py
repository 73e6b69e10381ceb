# SPDX-License-Identifier: GPL-3.0-or-later
"""The analysis header every file of the suite begins with: ten texts, then ten big-endian numbers."""

import struct

from .errors import FormatError

TEXT_FIELDS = (
    "performer", "instrument", "record_date", "pitch", "dynamic",
    "vibrato", "tone_part", "analysis_format", "comments", "analysis_date",
)
# Six floats, then four integers, all 4 bytes and big-endian.
NUMBER_FIELDS = (
    "interp_factor", "sample_rate", "duration", "peak", "fundamental", "frame_period",
    "fft_length", "harmonic_count", "channel_count", "frame_count",
)
_NUMBERS = struct.Struct(">6f4i")
NUMBER_BYTES = _NUMBERS.size
TEXT_MAX_BYTES = 255  # characters; the NUL makes 256

HARMONIC_FORMATS = ("full", "simple", "compressed", "compact")
TRACK_FORMAT = "MQ"
RESIDUAL_FORMAT = "RESIDUAL"


def decode_text(raw):
    # Texts are bytes to the programs; surrogateescape gives any of them back unchanged on writing.
    return raw.decode("utf-8", "surrogateescape")


def encode_text(text):
    return text.encode("utf-8", "surrogateescape")


def decode_header(data, path):
    """Parse the header at the start of data; return (header dict, offset of the first data byte)."""
    if data[:4] in (b"RIFF", b".snd"):
        raise FormatError(path, 0, "a sound file, not an analysis file")
    if len(data) < NUMBER_BYTES:
        raise FormatError(path, len(data), "shorter than an analysis header (%d bytes)" % NUMBER_BYTES)
    header = {}
    pos = 0
    for name in TEXT_FIELDS:
        end = data.find(b"\0", pos, pos + TEXT_MAX_BYTES + 1)
        if end < 0:
            if len(data) - pos <= TEXT_MAX_BYTES:
                raise FormatError(path, len(data), "the file ends inside the header text %s" % name)
            raise FormatError(path, pos, "header text %s is longer than %d bytes" % (name, TEXT_MAX_BYTES))
        header[name] = decode_text(data[pos:end])
        pos = end + 1
    if len(data) < pos + NUMBER_BYTES:
        raise FormatError(path, len(data), "the file ends inside the header's numbers")
    for name, value in zip(NUMBER_FIELDS, _NUMBERS.unpack_from(data, pos)):
        header[name] = value
    return header, pos + NUMBER_BYTES


def complete_header(header, analysis_format):
    """A copy of header with every field present: missing texts empty, missing numbers 0."""
    full = {name: "" for name in TEXT_FIELDS}
    full.update({name: 0 for name in NUMBER_FIELDS})
    full["analysis_format"] = analysis_format
    unknown = set(header) - set(full)
    if unknown:
        raise ValueError("unknown header fields: %s" % ", ".join(sorted(unknown)))
    full.update(header)
    return full


def encode_header(header):
    """The bytes of a complete header dict (see complete_header)."""
    parts = []
    for name in TEXT_FIELDS:
        raw = encode_text(header[name])
        if b"\0" in raw or len(raw) > TEXT_MAX_BYTES:
            raise ValueError("header text %s must hold at most %d bytes and no NUL" % (name, TEXT_MAX_BYTES))
        parts.append(raw + b"\0")
    try:
        parts.append(_NUMBERS.pack(*(header[name] for name in NUMBER_FIELDS)))
    except struct.error as e:
        raise ValueError("header numbers: %s" % e) from None
    return b"".join(parts)


def field_offset(header, name):
    """Where a field of a decoded header lies in its file."""
    pos = 0
    for text in TEXT_FIELDS:
        if text == name:
            return pos
        pos += len(encode_text(header[text])) + 1
    return pos + 4 * NUMBER_FIELDS.index(name)


def file_kind(header, path):
    """'harmonic', 'tracks' or 'residual', as analysis_format names the data after the header."""
    name = header["analysis_format"]
    if name in HARMONIC_FORMATS:
        return "harmonic"
    if name == TRACK_FORMAT:
        return "tracks"
    if name == RESIDUAL_FORMAT:
        return "residual"
    raise FormatError(path, field_offset(header, "analysis_format"),
                      "analysis format %r is not one this module reads" % name)
