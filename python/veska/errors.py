# SPDX-License-Identifier: GPL-3.0-or-later
"""The one exception a damaged analysis file raises."""


class FormatError(ValueError):
    """A file that is not a sound analysis of the suite, or is damaged: names the file and the byte."""

    def __init__(self, path, offset, what):
        super().__init__("%s: byte %d: %s" % (path, offset, what))
        self.path = path
        self.offset = offset
        self.what = what
