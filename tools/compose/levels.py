#!/usr/bin/env python3
"""Levels of a rendered stand-in, bar by bar: peak and RMS in dBFS and the
number of clipped samples, to check the mix (no clipping, no unintended
silence). Usage: python3 tools/compose/levels.py SONG.wav [BARS_PER_LINE]"""
import array
import math
import sys
import wave

BAR = 8 * (5088 + 4658)  # frames in 16 rows of the 130/142 swing


def main():
    path = sys.argv[1]
    group = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    with wave.open(path) as w:
        data = array.array("h", w.readframes(w.getnframes()))
    frames = len(data) // 2
    total_clipped = 0
    overall_peak = 0
    for start in range(0, frames, BAR * group):
        seg = data[2 * start:2 * min(frames, start + BAR * group)]
        peak = max(max(seg), -min(seg)) if seg else 0
        clipped = sum(1 for s in seg if s >= 32767 or s <= -32768)
        rms = math.sqrt(sum(s * s for s in seg) / max(1, len(seg)))
        total_clipped += clipped
        overall_peak = max(overall_peak, peak)
        db = lambda v: 20 * math.log10(max(v, 1) / 32768.0)
        print("bar %4d  peak %6.1f dB  rms %6.1f dB  clipped %d" % (start // BAR, db(peak), db(rms), clipped))
    print("overall peak %d, clipped samples %d" % (overall_peak, total_clipped))


if __name__ == "__main__":
    main()
