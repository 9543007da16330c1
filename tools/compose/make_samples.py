#!/usr/bin/env python3
"""Synthesizes the stand-in songs' samples into songs/samples/.

Sampler sounds are 22050 Hz 16-bit mono WAV files (the song compiler encodes
them to GSM 06.10). bank-choir.wav is the source of the granular instrument's
bank wave: it is read one sample per output frame at root key 48, so it is
written at 44100 Hz with a pitch of C3.

Only the standard library is used; the noise comes from a seeded generator,
so running the script again writes the same files. The vocal phrases are
spoken by espeak-ng when it is installed (the committed files were made with
it); without it they are left as they are.

    python3 tools/compose/make_samples.py
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "songs", "samples")


def write_wav(name, samples, rate=22050):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = 30000.0 / peak
    data = b"".join(struct.pack("<h", int(round(s * scale))) for s in samples)
    with wave.open(os.path.join(OUT, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


class OnePole:
    """A one-pole low-pass; high-pass is input minus its output."""

    def __init__(self, cutoff, rate):
        self.a = math.exp(-2.0 * math.pi * cutoff / rate)
        self.y = 0.0

    def low(self, x):
        self.y = (1.0 - self.a) * x + self.a * self.y
        return self.y

    def high(self, x):
        return x - self.low(x)


class Resonator:
    """A two-pole band-pass resonance at `freq` with bandwidth `bw`."""

    def __init__(self, freq, bw, rate):
        r = math.exp(-math.pi * bw / rate)
        self.a1 = 2.0 * r * math.cos(2.0 * math.pi * freq / rate)
        self.a2 = -r * r
        self.g = 1.0 - r
        self.y1 = self.y2 = 0.0

    def run(self, x):
        y = self.g * x + self.a1 * self.y1 + self.a2 * self.y2
        self.y2, self.y1 = self.y1, y
        return y


def clap(rng, rate=22050):
    n = int(0.35 * rate)
    bp = Resonator(1400.0, 900.0, rate)
    hp = OnePole(500.0, rate)
    out = []
    bursts = [0.0, 0.011, 0.022, 0.034]
    for i in range(n):
        t = i / rate
        env = 0.0
        for b in bursts:
            if t >= b:
                env = max(env, math.exp(-(t - b) / (0.008 if b < bursts[-1] else 0.09)))
        out.append(hp.high(bp.run(rng.uniform(-1, 1))) * env)
    return out


def shaker(rng, rate=22050):
    n = int(0.12 * rate)
    hp = OnePole(5000.0, rate)
    out = []
    for i in range(n):
        t = i / rate
        env = min(1.0, t / 0.015) * math.exp(-t / 0.03)
        out.append(hp.high(rng.uniform(-1, 1)) * env)
    return out


def rim(rng, rate=22050):
    n = int(0.09 * rate)
    out = []
    for i in range(n):
        t = i / rate
        tone = math.sin(2 * math.pi * 1750 * t) * 0.6 + math.sin(2 * math.pi * 520 * t)
        out.append(tone * math.exp(-t / 0.012) + rng.uniform(-1, 1) * 0.3 * math.exp(-t / 0.003))
    return out


def crash(rng, rate=22050):
    n = int(1.6 * rate)
    hp = OnePole(3000.0, rate)
    lp = OnePole(9000.0, rate)
    out = []
    partials = [(523.0, 0.3), (1187.0, 0.25), (2213.0, 0.2), (3517.0, 0.15)]
    for i in range(n):
        t = i / rate
        metal = sum(a * math.sin(2 * math.pi * f * t) for f, a in partials)
        x = hp.high(lp.low(rng.uniform(-1, 1))) + 0.15 * metal
        out.append(x * math.exp(-t / 0.45))
    return out


def swell(rng, rate=22050):
    """The crash backwards with a rising band: the lead-in to a drop."""
    forward = crash(rng, rate)[: int(1.3 * rate)]
    out = list(reversed(forward))
    n = len(out)
    for i in range(n):
        out[i] *= (i / n) ** 1.5
    return out


def choir(rate=44100):
    """An "ah" at C3: a band-limited pulse train through vowel formants,
    with a slow vibrato, long enough for the loop 169..10974."""
    n = 11200
    f0 = 130.8128
    formants = [Resonator(f, bw, rate) for f, bw in ((730.0, 90.0), (1090.0, 110.0), (2440.0, 160.0))]
    gains = [1.0, 0.5, 0.25]
    phase = 0.0
    out = []
    harmonics = int(5000 / f0)
    for i in range(n):
        t = i / rate
        f = f0 * (1.0 + 0.004 * math.sin(2 * math.pi * 5.0 * t))
        phase += f / rate
        src = sum(math.cos(2 * math.pi * h * phase) / h ** 0.3 for h in range(1, harmonics))
        out.append(sum(g * r.run(src) for g, r in zip(gains, formants)))
    return out


def espeak(name, text, voice, pitch, speed):
    if shutil.which("espeak-ng") is None or shutil.which("sox") is None:
        print("espeak-ng or sox missing: keeping", name, file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", raw, text], check=True)
        subprocess.run(["sox", raw, "-r", "22050", "-c", "1", "-b", "16", os.path.join(OUT, name),
                        "highpass", "120", "silence", "1", "0.02", "0.5%", "reverse",
                        "silence", "1", "0.02", "0.5%", "reverse", "norm", "-1"], check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(20240607)
    write_wav("clap.wav", clap(rng))
    write_wav("shaker.wav", shaker(rng))
    write_wav("rim.wav", rim(rng))
    write_wav("crash.wav", crash(rng))
    write_wav("swell.wav", swell(rng))
    write_wav("bank-choir.wav", choir(), rate=44100)
    espeak("vocal-velmora.wav", "vel mora", "en+f3", 62, 120)
    espeak("vocal-ah.wav", "aah", "en+f3", 70, 90)
    espeak("vocal-oh.wav", "oh", "en+f3", 55, 90)


if __name__ == "__main__":
    main()
