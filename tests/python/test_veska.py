# SPDX-License-Identifier: GPL-3.0-or-later
"""The Python module veska against files the suite's programs write and read."""

import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

import veska

BIN = os.environ.get("VESKA_BIN", "")
RATE = 44100


def run(program, args, cwd, stdin=b""):
    """Runs a built program; its standard output, or the test fails with its words."""
    result = subprocess.run([os.path.join(BIN, program)] + args, cwd=cwd, input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, VESKA_VIEWER="true", VESKA_THREADS="2"))
    if result.returncode != 0:
        raise AssertionError("%s %s: status %d\n%s%s" % (program, " ".join(args), result.returncode,
                                                         result.stdout.decode(errors="replace"),
                                                         result.stderr.decode(errors="replace")))
    return result.stdout


def write_wave(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.round(samples).astype("<i2").tobytes())


def read_wave(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64)


def same_bytes(a, b):
    return filecmp.cmp(a, b, shallow=False)


# Three harmonics of 440 Hz, steady; and a 440 Hz sine that starts at STEP_SECONDS.
HARMONIC_AMPS = (8000.0, 4000.0, 2000.0)
STEP_SECONDS = 0.25
STEP_AMP = 10000.0
NOISE_RMS = 500.0
NOISE_FROM_HZ = 2000.0


class ProgramFiles(unittest.TestCase):
    """Files written by harmex, trackex, reharm and harmpack, read, checked and written back."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="veska-py-")
        d = cls.dir
        t = np.arange(int(0.6 * RATE)) / RATE
        tone = sum(a * np.sin(2 * np.pi * 440 * (h + 1) * t) for h, a in enumerate(HARMONIC_AMPS))
        write_wave(os.path.join(d, "tone.wav"), tone)
        step = np.where(t >= STEP_SECONDS, STEP_AMP * np.sin(2 * np.pi * 440 * t), 0.0)
        write_wave(os.path.join(d, "step.wav"), step)
        run("headgen", ["-p", "A. Player", "-i", "flute", "-t", "whole tone", "head.an"], d)
        run("harmex", ["440", "head.an", "tone.wav", "tone.an"], d)
        run("harmex", ["-a1", "440", "head.an", "tone.wav", "full.an"], d)
        run("trackex", ["100", "head.an", "tone.wav", "tone.mq", "-60"], d)
        run("trackex", ["100", "head.an", "step.wav", "step.mq", "-60"], d)
        # The tone with noise above its harmonics, its tracks at a threshold that keeps the partials.
        noise = np.random.default_rng(5).normal(0.0, NOISE_RMS, len(t))
        noise = np.fft.irfft(np.fft.rfft(noise) * (np.fft.rfftfreq(len(t), 1 / RATE) > NOISE_FROM_HZ), len(t))
        write_wave(os.path.join(d, "breath.wav"), tone + noise)
        cls.noise_mean_square = float(np.mean(noise ** 2))
        run("trackex", ["-s", "-r", "breath.rs", "100", "head.an", "breath.wav", "breath.mq", "40"], d)
        run("reharm", ["tone.mq", "re.an", "300", "600", "1", "0.05", "440", "5"], d)
        shutil.copy(os.path.join(d, "tone.an"), os.path.join(d, "packed.an"))
        run("harmpack", ["-nh"], d, b"1\npacked.an 5\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_header_fields_and_texts(self):
        a = veska.read(self.path("tone.an"))
        self.assertEqual(list(a.header)[:3], ["performer", "instrument", "record_date"])
        self.assertEqual(a.header["performer"], "A. Player")
        self.assertEqual(a.header["tone_part"], "whole tone")
        self.assertEqual(a.header["analysis_format"], "simple")
        self.assertEqual(a.header["sample_rate"], RATE)
        self.assertEqual(a.header["fundamental"], 440.0)
        self.assertTrue(a.header["analysis_date"].endswith("\n"))
        self.assertEqual(veska.read(self.path("tone.mq")).header["analysis_format"], "MQ")

    def test_every_layout_gives_the_tone(self):
        # Middle frames, away from the tone's edges.
        for name in ("tone.an", "full.an", "packed.an", "re.an"):
            with self.subTest(name):
                a = veska.read(self.path(name))
                middle = slice(len(a.times) // 3, 2 * len(a.times) // 3)
                for h, want in enumerate(HARMONIC_AMPS):
                    self.assertAlmostEqual(np.median(a.amp[middle, h]) / want, 1, delta=0.02)
                    self.assertAlmostEqual(np.median(a.freq[middle, h]), 440.0 * (h + 1), delta=0.5)
                self.assertEqual(a.amp.shape, a.freq.shape)
                self.assertEqual(len(a.times), a.amp.shape[0])

    def test_harmonic_frames_are_read_to_the_end(self):
        a = veska.read(self.path("tone.an"))
        # harmex writes one record more than it counts; harmpack copies the counted ones.
        self.assertEqual(a.amp.shape[0], a.header["frame_count"] + 1)
        self.assertEqual(veska.read(self.path("packed.an")).amp.shape[0], a.header["frame_count"])
        np.testing.assert_allclose(a.times, np.arange(a.amp.shape[0]) * a.header["frame_period"])

    def test_harmonic_files_written_back_are_byte_identical(self):
        cases = {
            "tone.an": lambda a: (a.amp, a.dev),
            "full.an": lambda a: (a.bins_amp, a.bins_dev),
            "re.an": lambda a: (a.amp, a.dev),
            "packed.an": lambda a: (a.amp, a.dev),
        }
        for name, values in cases.items():
            with self.subTest(name):
                a = veska.read(self.path(name))
                amp, dev = values(a)
                out = self.path("copy-" + name)
                veska.write_harmonics(out, a.header, amp, dev=dev, phases=a.phases)
                self.assertTrue(same_bytes(out, self.path(name)))

    def test_harmonics_rewritten_by_frequency_play_the_same(self):
        # Frequencies instead of deviations, and a "full" file without the bins between harmonics:
        # the bytes may differ, what harmosc plays may not.
        for name in ("tone.an", "full.an", "packed.an"):
            with self.subTest(name):
                a = veska.read(self.path(name))
                out = self.path("byfreq-" + name)
                veska.write_harmonics(out, a.header, a.amp, freq=a.freq, phases=a.phases)
                run("harmosc", [name, name + ".wav"], self.dir)
                run("harmosc", [os.path.basename(out), out + ".wav"], self.dir)
                self.assertTrue(same_bytes(self.path(name + ".wav"), out + ".wav"))

    def test_track_file_written_back_is_byte_identical_and_reads_the_same(self):
        a = veska.read(self.path("tone.mq"))
        veska.write_tracks(self.path("copy.mq"), a.header, a.frames)
        self.assertTrue(same_bytes(self.path("copy.mq"), self.path("tone.mq")))
        self.assertEqual(run("tracklist", ["copy.mq"], self.dir).replace(b"copy.mq", b"tone.mq"),
                         run("tracklist", ["tone.mq"], self.dir))
        run("trackosc2", ["tone.mq", "a.wav", "1", "1"], self.dir)
        run("trackosc2", ["copy.mq", "b.wav", "1", "1"], self.dir)
        self.assertTrue(same_bytes(self.path("a.wav"), self.path("b.wav")))

    def test_tracks_written_from_tracks_play_the_same(self):
        a = veska.read(self.path("tone.mq"))
        tracks = a.tracks()
        veska.write_tracks(self.path("retracked.mq"), a.header, tracks)
        b = veska.read(self.path("retracked.mq"))
        self.assertEqual(len(b.frames), len(a.frames))
        self.assertEqual(b.header["frame_count"], a.header["frame_count"])
        again = b.tracks()
        self.assertEqual(len(again), len(tracks))
        for x, y in zip(tracks, again):
            np.testing.assert_array_equal(x, y)
        run("trackosc2", ["tone.mq", "c.wav", "1", "2"], self.dir)
        run("trackosc2", ["retracked.mq", "d.wav", "1", "2"], self.dir)
        self.assertTrue(same_bytes(self.path("c.wav"), self.path("d.wav")))

    def test_track_frames_are_read_to_the_end(self):
        a = veska.read(self.path("tone.mq"))
        # trackex's header counts the frames it analysed, one more than the file holds.
        self.assertEqual(len(a.frames), a.header["frame_count"] - 1)
        self.assertEqual(len(a.times), len(a.frames))

    def test_tracks_lie_on_the_recording_time_line_at_its_amplitude(self):
        a = veska.read(self.path("step.mq"))
        long_tracks = [t for t in a.tracks() if len(t) > 50]
        self.assertEqual(len(long_tracks), 1)
        t = long_tracks[0]
        steady = t["amp_deemphasised"][len(t) // 2]
        self.assertAlmostEqual(steady / STEP_AMP, 1, delta=0.01)
        self.assertAlmostEqual(float(np.median(t["freq"])), 440.0, delta=0.1)
        # A window centred on the step sees half the sine: the half-amplitude crossing is the step.
        rising = np.flatnonzero(t["amp_deemphasised"] >= steady / 2)[0]
        self.assertLessEqual(t["time"][rising - 1], STEP_SECONDS)
        self.assertGreaterEqual(t["time"][rising], STEP_SECONDS)

    def test_residual_lies_on_its_tracks_frames_and_holds_the_noise(self):
        r = veska.read(self.path("breath.rs"))
        tracks = veska.read(self.path("breath.mq"))
        self.assertIsInstance(r, veska.ResidualAnalysis)
        self.assertEqual(r.bands.shape, (len(tracks.frames), 25))
        self.assertEqual(len(r.edges), 26)
        np.testing.assert_array_equal(r.times, tracks.times)
        self.assertLess(r.times[1], 0)  # trackex -s: frame 1 is centred before the first sample
        middle = r.bands[len(r.bands) // 3: 2 * len(r.bands) // 3]
        # The bands above NOISE_FROM_HZ hold the noise; the ones below only what the partials miss.
        above = r.edges[:-1] >= NOISE_FROM_HZ
        self.assertAlmostEqual(np.median(middle[:, above].sum(axis=1)) / self.noise_mean_square, 1, delta=0.25)
        self.assertLess(np.median(middle[:, r.edges[1:] <= 1000].sum(axis=1)), 0.01 * self.noise_mean_square)


def record(freq, amp, link, phase=0.0):
    return {"freq": freq, "amp": amp, "phase": phase, "link": link}


def frame(*records):
    out = np.zeros(len(records), [("freq", "f4"), ("amp", "f4"), ("phase", "f4"), ("link", "i2")])
    for i, r in enumerate(records):
        out[i] = (r["freq"], r["amp"], r["phase"], r["link"])
    return out


TRACK_HEADER = {"sample_rate": 8000.0, "frame_period": 128 / 8000.0, "fft_length": 1024, "peak": 20000.0}

# Track A at 100 Hz, B at 200 Hz: their links cross in frame 1; B dies in frame 2 and is continued
# in frame 3; A's link in frame 2 names no record of frame 3; D's link names B's record too, which
# stays B's; B's link in the last frame names a frame the file does not hold.
HAND_FRAMES = [
    frame(record(100, 0, 1), record(200, 0, 2)),
    frame(record(100, 5, 2), record(200, 6, 1), record(300, 1, 1)),
    frame(record(200, 0, 1), record(100, 5, 9)),
    frame(record(200, 7, 4)),
]
HAND_TRACKS = {  # by beginning: (frames, freq, amp)
    "A": ([0, 1, 2], [100, 100, 100], [0, 5, 5]),
    "B": ([0, 1, 2, 3], [200, 200, 200, 200], [0, 6, 0, 7]),
    "D": ([1], [300], [1]),
}


class HandMadeTracks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veska-py-")
        self.file = os.path.join(self.dir, "hand.mq")
        veska.write_tracks(self.file, TRACK_HEADER, HAND_FRAMES)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def check_hand_tracks(self, tracks):
        self.assertEqual(len(tracks), len(HAND_TRACKS))
        for t, (name, (frames, freqs, amps)) in zip(tracks, HAND_TRACKS.items()):
            with self.subTest(name):
                self.assertEqual(list(t["frame"]), frames)
                self.assertEqual(list(t["freq"]), freqs)
                self.assertEqual(list(t["amp"]), amps)

    def test_links_name_records_of_the_next_frame(self):
        a = veska.read(self.file)
        self.assertEqual(a.header["frame_count"], 5)
        self.assertEqual(a.header["analysis_format"], "MQ")
        self.check_hand_tracks(a.tracks())

    def test_frames_lie_where_their_windows_are_centred(self):
        # Frame r's window is centred on sample 128 (r - 1) + N/4 - 1; a file that counts lead
        # frames in harmonic_count starts that many frames earlier; a count no analysis gives is none.
        for lead, shift in ((0, 0), (2, 2), (-1, 0), (1 << 17, 0)):
            with self.subTest(lead=lead):
                veska.write_tracks(self.file, dict(TRACK_HEADER, harmonic_count=lead), HAND_FRAMES)
                times = veska.read(self.file).times
                np.testing.assert_allclose(times, (128 * (np.arange(4) - 1 - shift) + 1024 / 4 - 1) / 8000.0)

    def test_tracks_become_frames_with_links(self):
        a = veska.read(self.file)
        out = os.path.join(self.dir, "again.mq")
        veska.write_tracks(out, a.header, a.tracks())
        b = veska.read(out)
        self.check_hand_tracks(b.tracks())
        # In frequency order within a frame, and no link out of the last frame.
        self.assertEqual(list(b.frames[1]["freq"]), [100, 200, 300])
        self.assertEqual(list(b.frames[1]["link"]), [1, 2, 0])
        self.assertEqual(list(b.frames[3]["link"]), [0])

    def test_tracks_must_run_over_consecutive_frames(self):
        gap = np.zeros(2, [("frame", "i4"), ("freq", "f4"), ("amp", "f4"), ("phase", "f4")])
        gap["frame"] = [0, 2]
        with self.assertRaises(ValueError):
            veska.write_tracks(os.path.join(self.dir, "gap.mq"), TRACK_HEADER, [gap])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "gap.mq")))


def cut(data, length):
    return data[:length]


def with_bytes(data, offset, replacement):
    return data[:offset] + replacement + data[offset + len(replacement):]


class DamagedFiles(unittest.TestCase):
    """Damage a good file at one place: the exception names the file and the byte."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veska-py-")
        tracks = os.path.join(self.dir, "good.mq")
        veska.write_tracks(tracks, TRACK_HEADER, HAND_FRAMES)
        harmonics = os.path.join(self.dir, "good.an")
        amp = np.array([[1000.0, 500.0], [1100.0, 550.0], [1200.0, 600.0]])
        veska.write_harmonics(harmonics, {"fundamental": 440.0, "frame_period": 0.01}, amp)
        full = os.path.join(self.dir, "good-full.an")
        veska.write_harmonics(full, {"analysis_format": "full", "fft_length": 16, "fundamental": 440.0}, amp)
        self.tracks, self.harmonics, self.full = (open(p, "rb").read() for p in (tracks, harmonics, full))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_damage_is_refused_at_its_byte(self):
        header = 10 + 40  # ten empty texts but "MQ" / "simple", then the numbers
        mq_header = header + 2
        an_header = header + 6
        frame1 = mq_header + 2 + 2 * 14
        last = frame1 + (2 + 3 * 14) + (2 + 2 * 14)
        an_frames = an_header + 2 * 4
        cases = [
            ("record cut short", cut(self.tracks, len(self.tracks) - 3), last, "claims 1 records"),
            ("count cut short", cut(self.tracks, last + 1), last, "inside the record count"),
            ("negative count", with_bytes(self.tracks, frame1, b"\xff\xfe"), frame1, "negative record count"),
            ("count past the end", with_bytes(self.tracks, frame1, b"\x7f\xff"), frame1, "claims 32767"),
            ("harmonic record cut short", cut(self.harmonics, len(self.harmonics) - 5), an_frames + 2 * 16,
             "inside frame 2"),
            ("phases cut short", cut(self.harmonics, an_header + 5), an_header + 5, "initial phases"),
            ("fewer frames than counted", cut(self.harmonics, an_frames + 16), an_frames + 16, "counts 3"),
            ("no FFT bin for a harmonic", with_bytes(self.full, 14 + 24, b"\0\0\0\x08"), 14 + 24,
             "no bin for harmonic 2"),
            ("negative harmonic count", with_bytes(self.harmonics, 16 + 28, b"\xff\xff\xff\xff"), 16 + 28,
             "negative harmonic count"),
            ("shorter than a header", cut(self.harmonics, 39), 39, "shorter than"),
            ("text without an end", b"x" * 300, 0, "longer than 255"),
            ("file ends in a text", b"flute\0" + b"y" * 60, 66, "ends inside the header text"),
            ("unknown format", self.harmonics.replace(b"simple", b"simplE", 1), 7, "'simplE'"),
            ("a sound file", b"RIFF" + bytes(60), 0, "sound file"),
        ]
        for what, data, offset, words in cases:
            with self.subTest(what):
                path = os.path.join(self.dir, "bad")
                with open(path, "wb") as f:
                    f.write(data)
                with self.assertRaises(veska.FormatError) as caught:
                    veska.read(path)
                self.assertEqual(caught.exception.offset, offset)
                self.assertIn(path + ": byte %d: " % offset, str(caught.exception))
                self.assertIn(words, str(caught.exception))

    def test_header_texts_survive_any_bytes(self):
        header = {"performer": "Zoë", "comments": "\udcff raw byte", "sample_rate": 8000.0,
                  "frame_period": 0.016, "fft_length": 1024}
        path = os.path.join(self.dir, "texts.mq")
        veska.write_tracks(path, header, [])
        with open(path, "rb") as f:
            self.assertTrue(f.read().startswith("Zoë".encode() + b"\0\0\0\0\0\0\0MQ\0\xff raw byte\0"))
        back = veska.read(path).header
        self.assertEqual((back["performer"], back["comments"]), (header["performer"], header["comments"]))
        with self.assertRaises(ValueError):
            veska.write_tracks(path, {"performer": "x" * 256}, [])


class WrittenLayouts(unittest.TestCase):
    """What write_harmonics writes in each layout is read by the programs as the same tone."""

    def test_layouts_play_alike(self):
        d = tempfile.mkdtemp(prefix="veska-py-")
        self.addCleanup(shutil.rmtree, d)
        frames = 200
        amp = np.tile([6000.0, 3000.0, 1500.0, 750.0], (frames, 1)) * np.linspace(0, 1, frames)[:, None]
        freq = np.tile(440.0 * np.arange(1, 5), (frames, 1)) + 2.0 * np.sin(np.arange(frames) / 20)[:, None]
        header = {"sample_rate": 44100.0, "fundamental": 440.0, "frame_period": 1 / 880.0, "fft_length": 256,
                  "duration": frames / 880.0}
        for layout in ("simple", "compressed", "full", "compact"):
            veska.write_harmonics(os.path.join(d, layout + ".an"), dict(header, analysis_format=layout), amp, freq)
            run("harmosc", [layout + ".an", layout + ".wav"], d)
        for layout in ("compressed", "full"):
            with self.subTest(layout):
                self.assertTrue(same_bytes(os.path.join(d, "simple.wav"), os.path.join(d, layout + ".wav")))
        a, b = (read_wave(os.path.join(d, n)) for n in ("simple.wav", "compact.wav"))
        self.assertGreater(10 * np.log10(np.sum(a * a) / np.sum((a - b) ** 2)), 40)
        compact = veska.read(os.path.join(d, "compact.an"))
        self.assertAlmostEqual(compact.header["peak"], 6000.0 / 32767, places=6)
        np.testing.assert_allclose(compact.amp, amp, atol=compact.header["peak"])


class ReadmeExample(unittest.TestCase):
    """The README's Python example runs on the road's track file."""

    def test_example_runs(self):
        source = os.environ.get("VESKA_SOURCE", "")
        with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("\n### Python\n", 1)[1]
        example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        d = tempfile.mkdtemp(prefix="veska-py-")
        self.addCleanup(shutil.rmtree, d)
        t = np.arange(RATE // 2) / RATE
        write_wave(os.path.join(d, "note.wav"), 8000 * np.sin(2 * np.pi * 440 * t))
        run("headgen", ["-i", "flute", "head.an"], d)
        run("trackex", ["100", "head.an", "note.wav", "note.mq", "-60"], d)
        run("harmex", ["440", "head.an", "note.wav", "note.an"], d)
        env = dict(os.environ, MPLBACKEND="Agg")
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            # Without matplotlib, a stand-in that takes every call still runs the example's veska part.
            stand_in = os.path.join(d, "stand-in", "matplotlib")
            os.makedirs(stand_in)
            with open(os.path.join(stand_in, "__init__.py"), "w") as f:
                f.write("")
            with open(os.path.join(stand_in, "pyplot.py"), "w") as f:
                f.write("def __getattr__(name):\n    return lambda *a, **k: None\n")
            env["PYTHONPATH"] = os.path.dirname(stand_in) + os.pathsep + env.get("PYTHONPATH", "")
        result = subprocess.run([sys.executable, "-c", example], cwd=d, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))


class Installed(unittest.TestCase):
    """cmake --install puts the module where the prefix's python3 finds pure modules."""

    def test_install_puts_the_module_on_the_prefix_path(self):
        build, cmake = os.environ.get("VESKA_BUILD"), os.environ.get("VESKA_CMAKE")
        if not build or not cmake:
            self.skipTest("no build folder given")
        prefix = tempfile.mkdtemp(prefix="veska-py-prefix-")
        self.addCleanup(shutil.rmtree, prefix)
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        site = os.path.join(prefix, "lib", "python3", "dist-packages")
        self.assertTrue(os.path.isfile(os.path.join(site, "veska", "__init__.py")))
        self.assertFalse(os.path.exists(os.path.join(site, "veska", "__pycache__")))
        where = subprocess.run([sys.executable, "-I", "-c",
                                "import sys; sys.path.insert(0, %r); import veska; print(veska.__file__)" % site],
                               check=True, stdout=subprocess.PIPE).stdout.decode().strip()
        self.assertEqual(where, os.path.join(site, "veska", "__init__.py"))


if __name__ == "__main__":
    unittest.main()
