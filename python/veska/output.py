# SPDX-License-Identifier: GPL-3.0-or-later
"""Writing a file whole: a reader never sees half of it, and a failure leaves the old one."""

import os
import stat
import tempfile


def publish(path, data):
    """Write data to path as the suite's programs do: under a temporary name, then renamed onto it."""
    path = os.fspath(path)
    try:
        st = os.stat(path)
    except FileNotFoundError:
        st = None
    # A device or FIFO is written as it is: it cannot be replaced by a rename.
    if st is not None and not stat.S_ISREG(st.st_mode):
        with open(path, "wb") as f:
            f.write(data)
        return
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".veska-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if st is not None:
            os.chmod(temporary, stat.S_IMODE(st.st_mode))
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
