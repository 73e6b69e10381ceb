# SPDX-License-Identifier: GPL-3.0-or-later
"""veskaconv's CSV tables read by Python's csv module: the same values veska.read gives."""

import csv
import os
import shutil
import subprocess
import tempfile
import unittest
import wave
from collections import defaultdict

import numpy as np

import veska

BIN = os.environ.get("VESKA_BIN", "")
RATE = 44100


def run(program, args, cwd):
    result = subprocess.run([os.path.join(BIN, program)] + args, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=dict(os.environ, VESKA_VIEWER="true"))
    if result.returncode != 0:
        raise AssertionError("%s %s: status %d\n%s%s" % (program, " ".join(args), result.returncode,
                                                         result.stdout.decode(errors="replace"),
                                                         result.stderr.decode(errors="replace")))


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


class CsvTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="veskaconv-csv-")
        d = cls.dir
        t = np.arange(int(0.4 * RATE)) / RATE
        tone = sum(a * np.sin(2 * np.pi * 440 * (h + 1) * t + h) for h, a in enumerate((8000.0, 3000.0, 1000.0)))
        tone *= np.minimum(1, t / 0.05)
        with wave.open(os.path.join(d, "tone.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(np.round(tone).astype("<i2").tobytes())
        run("headgen", ["-i", "synth", "head.an"], d)
        run("harmex", ["440", "head.an", "tone.wav", "tone.an"], d)
        run("trackex", ["100", "head.an", "tone.wav", "tone.mq", "-60"], d)
        run("trackex", ["-s", "100", "head.an", "tone.wav", "lead.mq", "-60"], d)
        for name in ("tone.an", "tone.mq", "lead.mq"):
            run("veskaconv", [name, name + ".csv"], d)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_harmonic_rows_are_the_modules_values(self):
        an = veska.read(os.path.join(self.dir, "tone.an"))
        table = rows(os.path.join(self.dir, "tone.an.csv"))
        harmonics = an.header["harmonic_count"]
        self.assertEqual(list(table[0].keys()), ["time", "harmonic", "frequency", "amplitude"])
        self.assertEqual(len(table), an.header["frame_count"] * harmonics)
        for i, row in enumerate(table):
            j, h = divmod(i, harmonics)
            self.assertEqual(int(row["harmonic"]), h + 1)
            self.assertAlmostEqual(float(row["time"]), an.times[j], delta=1e-9)
            self.assertAlmostEqual(float(row["frequency"]), an.freq[j, h], delta=1e-4 * an.freq[j, h] + 1e-6)
            self.assertAlmostEqual(float(row["amplitude"]), an.amp[j, h], delta=1e-6 * abs(an.amp[j, h]) + 1e-9)

    def test_track_rows_are_the_modules_tracks(self):
        for name in ("tone.mq", "lead.mq"):
            with self.subTest(name):
                mq = veska.read(os.path.join(self.dir, name))
                table = rows(os.path.join(self.dir, name + ".csv"))
                self.assertEqual(list(table[0].keys()), ["time", "track", "frequency", "amplitude", "phase"])
                by_track = defaultdict(list)
                for row in table:
                    by_track[int(row["track"])].append(row)
                tracks = mq.tracks()
                self.assertEqual(sorted(by_track), list(range(len(tracks))))
                for k, track in enumerate(tracks):
                    points = by_track[k]
                    self.assertEqual(len(points), len(track))
                    for row, point in zip(points, track):
                        self.assertAlmostEqual(float(row["time"]), point["time"], delta=1e-9)
                        self.assertEqual(np.float32(float(row["frequency"])), point["freq"])
                        self.assertAlmostEqual(float(row["amplitude"]), point["amp_deemphasised"],
                                               delta=1e-7 * point["amp_deemphasised"] + 1e-9)
                        self.assertEqual(np.float32(float(row["phase"])), point["phase"])


if __name__ == "__main__":
    unittest.main()
