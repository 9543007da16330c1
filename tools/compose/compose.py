#!/usr/bin/env python3
"""Writes the stand-in songs songs/velmora-compo.txt and songs/velmora-final.txt.

The piece is in A minor at 142 bpm with a row swing (130/142). Both versions
share every device, route and part; the final version plays more sections and
a longer ending. Each part is a function from (section, bar in section, chord)
to sixteen rows; identical bars become one pattern, and the order list places
them. Run it from anywhere and commit its output with it:

    python3 tools/compose/compose.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SONGS = os.path.join(HERE, "..", "..", "songs")

ROWS_PER_BAR = 16
NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]
PITCH = {n.replace("-", ""): i for i, n in enumerate(NAMES)}
PITCH.update({"Db": 1, "Eb": 3, "Gb": 6, "Ab": 8, "Bb": 10})

# ---------------------------------------------------------------- harmony

CHORDS = {
    "Am": (57, [0, 3, 7]),
    "F": (53, [0, 4, 7]),
    "C": (48, [0, 4, 7]),
    "G": (55, [0, 4, 7]),
    "Dm": (50, [0, 3, 7]),
    "Em": (52, [0, 3, 7]),
    "E": (52, [0, 4, 7]),
}

PROGRESSIONS = {
    "intro": ["Am", "Am", "F", "F", "C", "C", "G", "G"],
    "build": ["Am", "F", "C", "G"],
    "verse": ["Am", "F", "C", "G", "Am", "F", "G", "G"],
    "pre": ["Dm", "Dm", "F", "F", "G", "G", "E", "E"],
    "chorus": ["F", "G", "Am", "C", "F", "G", "E", "Am"],
    "break": ["Am", "Am", "F", "F", "C", "C", "G", "G"],
    "outro": ["Am", "F", "C", "G", "Am", "F", "G", "G"],
    "end": ["F", "F", "G", "G", "Am", "Am", "Am", "Am", "Am", "Am", "Am", "Am", "Am", "Am", "Am", "Am", "Am"],
}

# Sections: (kind, bars). The compo version is 135 bars (2160 rows), the
# final version 169 bars (2704 rows): a second verse, a third chorus and a
# longer ending.
COMPO = [("intro", 16), ("build", 8), ("verse", 16), ("pre", 8), ("chorus", 16), ("break", 16),
         ("build2", 8), ("chorus2", 16), ("outro", 16), ("end", 15)]
FINAL = [("intro", 16), ("build", 8), ("verse", 16), ("pre", 8), ("chorus", 16), ("verse2", 16),
         ("break", 16), ("build2", 8), ("chorus2", 16), ("chorus3", 16), ("outro", 16), ("end", 17)]


def base_kind(kind):
    return kind.rstrip("0123456789")


def chord_of(kind, bar):
    prog = PROGRESSIONS.get(base_kind(kind), PROGRESSIONS["verse"])
    return prog[bar % len(prog)]


def chord_tones(name, low, count):
    """The chord's tones from MIDI key `low` upwards, `count` of them."""
    root, steps = CHORDS[name]
    pcs = [(root + s) % 12 for s in steps]
    out = []
    key = low
    while len(out) < count:
        if key % 12 in pcs:
            out.append(key)
        key += 1
    return out


def root_key(name, low):
    root = CHORDS[name][0] % 12
    key = low
    while key % 12 != root:
        key += 1
    return key


def parse_key(text):
    """'A4' / 'G#5' -> MIDI key."""
    name, octave = text[:-1], int(text[-1])
    return 12 * (octave + 1) + PITCH[name]


def note_name(midi, shift=0):
    """MIDI key -> note cell; `shift` octaves up compensates instruments that
    sound below the note table (the unison synth's saw/square/sine and the
    poly synth an octave, the unison triangle two)."""
    x = midi + 12 * shift - 11  # 12 * octave + semitone, semitone 1..12
    octave, semitone = (x - 1) // 12, (x - 1) % 12 + 1
    return NAMES[semitone - 1] + str(octave)


# ---------------------------------------------------------------- melodies

def bar_line(text):
    cells = text.split()
    assert len(cells) == 16, text
    return cells


CHORUS_LEAD = [
    "A4 . . C5 . . F5 . E5 . . C5 . . A4 .",
    "B4 . . D5 . . G5 . F5 . E5 . D5 . . .",
    "C5 . . E5 . . A5 . G5 . . E5 . . C5 .",
    "E5 . . . D5 . C5 . . . D5 . E5 . G5 .",
    "A5 . . G5 . . F5 . E5 . . F5 . . A5 .",
    "B5 . . A5 . . G5 . D5 . . . B4 . D5 .",
    "E5 . . . D5 . . . B4 . . . G#4 . . .",
    "A4 . . . . . . . . . . . off . . .",
]
CHORUS_LEAD_B = [
    "C6 . . A5 . . F5 . A5 . . C6 . . A5 .",
    "D6 . . B5 . . G5 . B5 . . D6 . . B5 .",
    "E6 . . C6 . . A5 . C6 . . E6 . D6 . .",
    "C6 . . . B5 . A5 . G5 . . E5 . G5 . .",
    "A5 . . C6 . . F6 . E6 . . C6 . . A5 .",
    "B5 . . D6 . . G6 . F6 . D6 . B5 . . .",
    "G#5 . . B5 . . E6 . D6 . . B5 . G#5 . .",
    "A5 . . . . . . . . . . . off . . .",
]
COUNTER = [
    "E5 . . . . . . . C5 . . . D5 . E5 .",
    "C5 . . . . . . . A4 . . . . . . .",
    "G4 . . . C5 . . . E5 . . . D5 . C5 .",
    "D5 . . . . . . . B4 . . . . . off .",
    "E5 . . . . . . . A5 . . . G5 . E5 .",
    "F5 . . . E5 . . . C5 . . . A4 . . .",
    "D5 . . . B4 . . . G4 . . . B4 . D5 .",
    "E5 . . . . . . . D5 . . . off . . .",
]
PRE_MELODY = [
    "D5 . . . F5 . . . A5 . . . F5 . . .",
    "E5 . . . D5 . . . A4 . . . . . . .",
    "F5 . . . A5 . . . C6 . . . A5 . . .",
    "G5 . . . F5 . . . C5 . . . . . . .",
    "G5 . . . B5 . . . D6 . . . B5 . . .",
    "A5 . . . G5 . . . D5 . . . . . . .",
    "G#5 . . . B5 . . . E6 . . . D6 . . .",
    "B5 . . . G#5 . . . E5 . . . off . . .",
]
# Index patterns into the chord (0 root, 1 third, 2 fifth, 3 octave), -1 rest.
PLUCK_RIFF = [0, -1, 2, -1, 1, -1, 2, 0, -1, 2, -1, 1, 2, -1, 1, -1]
ARP_UP = [0, 1, 2, 3, 4, 3, 2, 1]
ACID = [0, 0, 12, 0, -1, 0, 7, 12, 0, -1, 3, 0, 12, 10, 7, 3]


def melody_cells(lines, bar):
    return bar_line(lines[bar % len(lines)])


# ---------------------------------------------------------------- devices

class Device:
    def __init__(self, name, kind, channels=None, settings=None, first=0, last=None, extra=None):
        self.name = name
        self.kind = kind
        self.channels = channels
        self.settings = dict(settings or {})
        self.first = first
        self.last = last
        self.extra = extra or []  # lines written verbatim (samples, bank)
        self.part = None          # function (section kind, bar in section, global bar, chord) -> rows

    def play(self, part, first=None, last=None):
        self.part = part
        return self


def empty_bar():
    return [dict() for _ in range(ROWS_PER_BAR)]


def notes_into(bar_rows, cells, column="note0", shift=1, extra=None):
    for i, cell in enumerate(cells):
        if cell == ".":
            continue
        bar_rows[i][column] = "off" if cell == "off" else note_name(parse_key(cell), shift)
        if extra and cell != "off":
            bar_rows[i].update(extra)
    return bar_rows


def has(kind, *kinds):
    return base_kind(kind) in kinds or kind in kinds


# Parts. Each returns sixteen row dicts (column -> cell text).

def kick_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("intro", "break", "end"):
        if k == "break" and bar >= bars - 4:
            for r in (0, 4, 8, 12):
                rows[r]["toneHit"] = "200"
        return rows
    if k == "pre" and bar >= bars - 2:
        return rows  # the drop before the chorus
    if k == "outro" and bar >= bars - 4:
        return rows
    for r in (0, 4, 8, 12):
        rows[r]["toneHit"] = "235"
    if k in ("verse", "chorus", "outro") and bar % 2 == 1:
        rows[14]["toneHit"] = "150"
    return rows


def snare_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("verse", "chorus", "outro"):
        if k == "outro" and bar >= bars - 4:
            return rows
        for r in (4, 12):
            rows[r]["bodyHit"] = "210"
            rows[r]["noiseHit"] = "150"
        if bar % 8 == 7:
            rows[14]["bodyHit"] = "130"
            rows[15]["bodyHit"] = "170"
    elif k in ("pre", "build") and kind != "build":
        # a roll that thickens towards the drop
        step = 4 if bar < bars - 4 else (2 if bar < bars - 2 else 1)
        if k == "pre" and bar >= bars - 2:
            return rows
        for r in range(0, 16, step):
            level = 90 + int(120 * (bar * 16 + r) / (bars * 16))
            rows[r]["bodyHit"] = str(level)
            rows[r]["noiseHit"] = str(level // 2)
    elif kind == "build" and bar >= bars - 2:
        for r in range(0, 16, 2):
            rows[r]["bodyHit"] = str(120 + 5 * r)
    return rows


def hat_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k == "end" or (k == "intro" and bar < bars - 4) or (k == "break" and bar < bars // 2):
        return rows
    for r in range(2, 16, 4):
        rows[r]["noiseHit"] = "200"
    if k in ("chorus", "build") or (k == "break" and bar >= bars - 4):
        for r in range(0, 16, 4):
            rows[r]["noiseHit"] = "90"
    if k in ("chorus",):
        for r in range(1, 16, 4):
            rows[r]["noiseHit"] = "60"
    return rows


def tom_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("verse", "chorus", "build") and bar % 8 == 7:
        for r, base in ((10, 9), (12, 7), (14, 5)):
            rows[r]["toneHit"] = "170"
            rows[r]["toneBase"] = str(base)
    return rows


def perc_part(kind, bar, bars, g, chord):
    """Channel 0 clap, channel 1 shaker, channel 2 rim."""
    rows = empty_bar()
    k = base_kind(kind)

    def hit(r, ch, slot, vol):
        rows[r]["sampleNote%d" % ch] = "C-4"
        rows[r]["sampleIndex%d" % ch] = str(slot)
        rows[r]["sampleVolume%d" % ch] = str(vol)

    if k in ("verse", "chorus", "outro") and not (k == "outro" and bar >= bars - 4):
        hit(4, 0, 0, 80)
        hit(12, 0, 0, 80)
    if k in ("verse", "chorus", "build", "break", "outro") and not (k == "break" and bar < bars // 2):
        for r in range(0, 16, 2):
            hit(r, 1, 1, 40 if r % 4 else 60)
    if k in ("verse", "outro"):
        for r in (3, 6, 11):
            hit(r, 2, 2, 50)
    return rows


def bass_part(kind, bar, bars, g, chord):
    """The mid bass: off-beat eighths on the root, octave jumps."""
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("intro", "break", "end") or (k == "pre" and bar >= bars - 2):
        return rows
    if k == "outro" and bar >= bars - 4:
        return rows
    root = root_key(chord, 33)
    pattern = [(2, 0), (6, 0), (10, 0), (14, 12)] if k != "chorus" else \
        [(0, 0), (2, 0), (4, 12), (6, 0), (8, 0), (10, 0), (12, 12), (14, 7)]
    for r, step in pattern:
        rows[r]["note0"] = note_name(root + step, 1)
        rows[r + 1]["note0"] = "off"
    return rows


def sub_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("intro",) and bar < bars // 2:
        return rows
    if k == "end" and bar >= 4:
        if bar == 4:
            rows[0]["note0"] = note_name(33, 1)
        if bar == 8:
            rows[0]["note0"] = "off"
        return rows
    if k == "pre" and bar >= bars - 2:
        if bar == bars - 2:
            rows[0]["note0"] = "off"
        return rows
    rows[0]["note0"] = note_name(root_key(chord, 33), 1)
    if k in ("verse", "chorus", "outro", "build"):
        rows[8]["note0"] = note_name(root_key(chord, 33), 1)
    return rows


def acid_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if kind not in ("break", "chorus3", "verse2"):
        if k == "build" and kind == "build2" and bar == 0:
            rows[0]["note0"] = "off"
        return rows
    if kind == "break" and bar < 4:
        return rows
    root = root_key(chord, 45)
    for r, step in enumerate(ACID):
        rows[r]["note0"] = "off" if step < 0 else note_name(root + step, 1)
    # the filter opens and closes over two bars
    return rows


def pad_part(index):
    def part(kind, bar, bars, g, chord):
        rows = empty_bar()
        k = base_kind(kind)
        if k == "end" and bar >= 12:
            if bar == 12:
                rows[0]["note0"] = "off"
            return rows
        if k == "pre" and bar == bars - 1:
            rows[8]["note0"] = "off"
            return rows
        tones = chord_tones(chord, 57, 3)
        tones.append(tones[0] + 12)
        prev = chord_of(kind, bar - 1) if bar > 0 else None
        if prev != chord or bar == 0:
            rows[0]["note0"] = note_name(tones[index], 1)
        return rows
    return part


def strings_part(index):
    def part(kind, bar, bars, g, chord):
        rows = empty_bar()
        k = base_kind(kind)
        if k not in ("chorus", "break", "end"):
            if bar == 0:
                rows[0]["note0"] = "off"
            return rows
        if k == "end" and bar >= 8:
            if bar == 8:
                rows[0]["note0"] = "off"
            return rows
        tones = chord_tones(chord, 64, 3)
        rows[0]["note0"] = note_name(tones[index + 1], 1)
        return rows
    return part


def arp_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("end",) or (k == "intro" and bar < 8) or (k == "pre" and bar >= bars - 2):
        if bar == 0 or (k == "pre" and bar == bars - 2):
            rows[0]["note0"] = "off"
        return rows
    tones = chord_tones(chord, 69, 5)
    for r in range(16):
        rows[r]["note0"] = note_name(tones[ARP_UP[r % 8]], 1)
    return rows


def arp_filter_part(kind, bar, bars, g, chord):
    """Cutoff automation: opens through the intro and the builds."""
    rows = empty_bar()
    k = base_kind(kind)
    if k == "intro":
        rows[0]["filterCutoff"] = str(8 + bar * 2)
    elif k in ("build", "pre"):
        rows[0]["filterCutoff"] = str(20 + bar * 4)
    elif k == "chorus":
        rows[0]["filterCutoff"] = "60"
    elif k == "break":
        rows[0]["filterCutoff"] = str(12 + (bar % 8) * 3)
    else:
        rows[0]["filterCutoff"] = "34"
    return rows


def pluck_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k not in ("verse", "build", "outro", "chorus"):
        return rows
    if k == "build" and bar < bars // 2:
        return rows
    tones = chord_tones(chord, 57, 4)
    for r, i in enumerate(PLUCK_RIFF):
        if i >= 0:
            rows[r]["note0"] = note_name(tones[i] + (12 if k == "chorus" else 0), 1)
    return rows


def lead_part(octave_up):
    def part(kind, bar, bars, g, chord):
        rows = empty_bar()
        k = base_kind(kind)
        if k == "chorus":
            if octave_up and kind == "chorus" and bar < 8:
                return rows
            lines = CHORUS_LEAD_B if (kind in ("chorus2", "chorus3") and bar >= 8 and not octave_up) else CHORUS_LEAD
            cells = melody_cells(lines, bar)
            shift = 1 if not octave_up else 2
            return notes_into(rows, cells, shift=shift)
        if k == "pre" and not octave_up:
            return notes_into(rows, melody_cells(PRE_MELODY, bar), shift=1)
        if bar == 0:
            rows[0]["note0"] = "off"
        return rows
    return part


def counter_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("verse", "outro") or kind in ("chorus2", "chorus3"):
        if k == "outro" and bar >= bars - 4:
            if bar == bars - 4:
                rows[0]["note0"] = "off"
            return rows
        cells = melody_cells(COUNTER, bar)
        if kind in ("chorus2", "chorus3"):
            cells = [c if c in (".", "off") else c[:-1] + str(int(c[-1]) - 1) for c in cells]
        return notes_into(rows, cells, shift=1)
    if bar == 0:
        rows[0]["note0"] = "off"
    return rows


def bell_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("intro", "break", "end"):
        if k == "end" and bar >= 10:
            return rows
        tones = chord_tones(chord, 76, 3)
        for r, i in ((0, 0), (6, 2), (10, 1)):
            rows[r]["note0"] = note_name(tones[i], 1)
    elif k == "chorus":
        cells = melody_cells(CHORUS_LEAD, bar)
        for r in range(0, 16, 8):
            if cells[r] not in (".", "off"):
                rows[r]["note0"] = note_name(parse_key(cells[r]) + 12, 1)
    return rows


def drone_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("intro", "break", "end"):
        if bar == 0:
            rows[0]["note0"] = note_name(45, 1)
        if k == "end" and bar == 13:
            rows[0]["note0"] = "off"
    elif bar == 0:
        rows[0]["note0"] = "off"
    return rows


def riser_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    rising = (k in ("build", "pre") and bar >= bars - 4) or (k == "intro" and bar >= bars - 4)
    if rising:
        if bar == bars - 4:
            rows[0]["note0"] = note_name(57, 1)
        cutoff = 40 + (bar - (bars - 4)) * 40
        for r in range(0, 16, 4):
            rows[r]["unisonCutoff"] = str(min(250, cutoff + r * 2))
    elif bar == 0 or (k == "pre" and bar == bars - 2):
        rows[0]["note0"] = "off"
    return rows


def grain_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k in ("intro", "break", "end", "chorus"):
        if k == "end" and bar >= 12:
            if bar == 12:
                rows[0]["note0"] = "off"
            return rows
        prev = chord_of(kind, bar - 1) if bar > 0 else None
        if prev != chord or bar == 0:
            rows[0]["note0"] = note_name(chord_tones(chord, 57, 3)[2 if k == "chorus" else 0])
    elif bar == 0:
        rows[0]["note0"] = "off"
    return rows


def poly_part(kind, bar, bars, g, chord):
    """Stabs on the root, a held note under the chorus."""
    rows = empty_bar()
    k = base_kind(kind)
    if k == "chorus" or (k == "pre" and bar < bars - 2):
        root = root_key(chord, 57)
        for r in (3, 6, 11, 14):
            rows[r]["note0"] = note_name(root + (7 if r == 11 else 0), 1)
            rows[r + 1]["note0"] = "off"
    return rows


def vocal_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)

    def say(r, slot, vol=0, note="C-4"):
        rows[r]["sampleNote0"] = note
        rows[r]["sampleIndex0"] = str(slot)
        rows[r]["sampleVolume0"] = str(vol)

    if k == "intro" and bar in (11, 15):
        say(0, 0, 110)
    elif k == "verse" and bar % 4 == 3:
        say(8, 1, 90)
    elif k == "break" and bar % 4 == 0:
        say(0, 2, 100)
        say(8, 1, 80, "A-3")
    elif k == "chorus" and bar % 8 == 0:
        say(0, 0, 110)
    elif k == "end" and bar == 12:
        say(0, 0, 60)
    return rows


def fx_part(kind, bar, bars, g, chord):
    """Channel 0 the crash at section starts, channel 1 the swell before drops."""
    rows = empty_bar()
    k = base_kind(kind)
    if bar == 0 and k in ("verse", "chorus", "build", "break", "outro", "end"):
        rows[0].update({"sampleNote0": "C-4", "sampleIndex0": "0", "sampleVolume0": "100"})
    if bar == bars - 1 and k in ("build", "pre", "intro"):
        rows[4].update({"sampleNote1": "C-4", "sampleIndex1": "1", "sampleVolume1": "110"})
    return rows


def stutter_part(kind, bar, bars, g, chord):
    """Fills on the drum bus: a row repeated, then a sixteenth, then bypass."""
    rows = empty_bar()
    k = base_kind(kind)
    rows[0]["stutterCommand"] = "0"
    if (bar % 8 == 7 and k in ("verse", "chorus", "outro")) or (bar == bars - 1 and k in ("build", "intro")):
        rows[8].update({"stutterCommand": "2", "stutterRepeatLength": "56"})
        rows[12].update({"stutterCommand": "2", "stutterRepeatLength": "24"})
        rows[14].update({"stutterCommand": "2", "stutterRepeatLength": "24"})
    elif k == "chorus" and bar % 4 == 1:
        rows[12].update({"stutterCommand": "2", "stutterRepeatLength": "24"})
        rows[14]["stutterCommand"] = "0"
    return rows


def pad_filter_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k == "intro":
        rows[0]["filterCutoff"] = str(6 + bar * 2)
    elif k == "chorus":
        rows[0]["filterCutoff"] = "52"
    elif k == "break":
        rows[0]["filterCutoff"] = str(20 + bar)
    elif k == "end":
        rows[0]["filterCutoff"] = str(max(6, 30 - bar * 2))
    else:
        rows[0]["filterCutoff"] = "30"
    return rows


def bass_filter_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    k = base_kind(kind)
    if k == "pre":
        rows[0]["filterCutoff"] = str(max(4, 14 - bar))
    elif k == "chorus":
        rows[0]["filterCutoff"] = "16"
    else:
        rows[0]["filterCutoff"] = "11"
    return rows


def acid_filter_part(kind, bar, bars, g, chord):
    rows = empty_bar()
    for r in range(0, 16, 2):
        phase = ((bar % 2) * 16 + r) / 32.0
        rows[r]["filterCutoff"] = str(int(6 + 22 * (1 - abs(2 * phase - 1))))
    return rows


# ---------------------------------------------------------------- the song

def unison(name, count, shapes, levels, transposes, cutoff, q, adsr, fenv, extra=None, **kw):
    a, d, s, h, r = adsr
    fa, fd, fs, fh, fr, depth = fenv
    settings = {
        "unisonCount": count,
        "unisonShape1": shapes[0], "unisonLevel1": levels[0], "unisonTranspose1": 128 + transposes[0],
        "unisonShape2": shapes[1], "unisonLevel2": levels[1], "unisonTranspose2": 128 + transposes[1],
        "unisonShape3": shapes[2], "unisonLevel3": levels[2], "unisonTranspose3": 128 + transposes[2],
        "unisonDetune": 60, "unisonFilterMode": 1, "unisonCutoff": cutoff, "unisonResonance": q,
        "unisonAttack": a, "unisonDecay": d, "unisonSustain": s, "unisonHold": h, "unisonRelease": r,
        "unisonFilterAttack": fa, "unisonFilterDecay": fd, "unisonFilterSustain": fs,
        "unisonFilterHold": fh, "unisonFilterRelease": fr, "unisonFilterDepth": depth,
        "unisonLfoRate": 20, "unisonLfoDepth": 128, "unisonGlide": 0, "unisonSpread": 120,
    }
    settings.update(extra or {})
    return Device(name, "UnisonSynth", channels=1, settings=settings, **kw)


def build_devices():
    D = []
    add = D.append
    # The collecting compressor comes first (device 1), then the final reverb
    # and a low cut. A reverb passes a constant offset with a gain well above
    # 1 (the hall about 3.5, the lead reverb about 22), so the small offsets
    # of the synths, and of their delays' unequal left and right echoes, would
    # come out of them as a DC shift of the whole mix, in either channel. The
    # low cut is a high-pass filter on each channel: cutoff byte 1 sits at
    # about 43 Hz (-5 dB at 30 Hz, -0.8 dB at 40 Hz), lifts the lowest notes
    # (the sub's 55 Hz, the kick's 54 Hz) by about 1 dB, at most 1.3 dB near
    # 60 Hz, and leaves everything above 200 Hz within 0.2 dB.
    add(Device("glue", "InstantCompressor", settings={"compThreshold": 150, "compRatio": 3, "compGain": 15}))
    add(Device("hall", "Reverb", settings={"reverbDry": 254, "reverbWet": 16, "reverbCombFeedback": 251,
                                            "reverbCombDamping": 17, "reverbAllPassFeedback": 131}))
    add(Device("lowCut", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 1, "filterResonance": 0}))

    # Drums
    add(Device("kick", "DrumGenerator", settings={
        "toneRef": 20, "toneBase": 5, "toneSweepTime": 24, "toneSweepShape": 200,
        "toneDecayTime": 80, "toneDecayShape": 120, "noiseDecayTime": 3, "noiseDecayShape": 100,
        "bodyDecayTime": 1, "bodySweepTime": 1}).play(kick_part))
    add(Device("snare", "DrumGenerator", settings={
        "bodyPitch": 40, "bodyBlend": 70, "bodySweepTime": 40, "bodySweepShape": 160,
        "bodyDecayTime": 45, "bodyDecayShape": 200, "noiseDecayTime": 30, "noiseDecayShape": 200,
        "toneDecayTime": 1, "toneSweepTime": 1}).play(snare_part))
    add(Device("hat", "DrumGenerator", settings={
        "noiseDecayTime": 9, "noiseDecayShape": 220, "toneDecayTime": 1, "toneSweepTime": 1,
        "bodyDecayTime": 1, "bodySweepTime": 1}).play(hat_part))
    add(Device("tom", "DrumGenerator", settings={
        "toneRef": 14, "toneBase": 9, "toneSweepTime": 40, "toneSweepShape": 150,
        "toneDecayTime": 60, "toneDecayShape": 150, "bodyDecayTime": 1, "bodySweepTime": 1,
        "noiseDecayTime": 1}).play(tom_part))
    add(Device("perc", "Sampler", channels=3, extra=[
        'sample 0 "samples/clap.wav"', 'sample 1 "samples/shaker.wav"', 'sample 2 "samples/rim.wav"']).play(perc_part))
    add(Device("kickClip", "DriveClipper", settings={"clipDrive": 12, "clipLevel": 220}))
    add(Device("kickEq", "ThreeBandEq", settings={
        "lowLevel": 131, "midLevel": 110, "highLevel": 128, "lowCutoff": 40, "lowResonance": 60,
        "midCutoff": 3, "midResonance": 40, "highCutoff": 60, "highResonance": 30}))
    add(Device("snareFilter", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 2, "filterResonance": 40}))
    add(Device("hatFilter", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 40, "filterResonance": 60}))
    add(Device("tomFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 20, "filterResonance": 50}))
    add(Device("tomDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 70, "wetRight": 90, "delayLeft": 43, "delayRight": 29,
        "feedbackLeft": 80, "feedbackRight": 80}))
    add(Device("percFilter", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 4, "filterResonance": 30}))
    add(Device("percDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 40, "wetRight": 60, "delayLeft": 29, "delayRight": 43,
        "feedbackLeft": 60, "feedbackRight": 60}))
    add(Device("drumBus", "InstantCompressor", settings={"compThreshold": 170, "compRatio": 4, "compGain": 10}))
    add(Device("stutter", "Stutter", settings={"stutterCommand": 0, "stutterRepeatLength": 56}).play(stutter_part))
    # The kick's pitch sweep starts below zero and passes through it, so every
    # hit holds its sine still for a moment and leaves an offset (the tom's
    # slow first cycle adds a little); the drum bus cuts below about 10 Hz so
    # that it reaches neither the room, the collecting compressor nor the hall.
    add(Device("drumEq", "ThreeBandEq", settings={
        "lowLevel": 0, "midLevel": 120, "highLevel": 132, "lowCutoff": 10, "lowResonance": 0,
        "midCutoff": 20, "midResonance": 30, "highCutoff": 120, "highResonance": 20}))
    add(Device("room", "Reverb", settings={"reverbDry": 254, "reverbWet": 4, "reverbCombFeedback": 248,
                                            "reverbCombDamping": 10, "reverbAllPassFeedback": 131}))

    # Bass
    add(unison("sub", 1, (1, 0, 0), (255, 0, 0), (0, 0, 0), 40, 20, (1, 5, 230, 30, 4), (0, 0, 0, 0, 1, 128))
        .play(sub_part))
    add(unison("bass", 4, (2, 3, 0), (200, 90, 0), (0, 12, 0), 60, 60, (0, 8, 160, 2, 3), (0, 10, 0, 0, 1, 170),
               extra={"unisonDetune": 40, "unisonSpread": 200}).play(bass_part))
    add(unison("acid", 2, (2, 0, 0), (255, 0, 0), (0, 0, 0), 70, 160, (0, 10, 180, 20, 2), (0, 8, 0, 0, 1, 175),
               extra={"unisonGlide": 12, "unisonDetune": 20}).play(acid_part))
    add(Device("subFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 2, "filterResonance": 10}))
    add(Device("bassFold", "Wavefolder", settings={"foldDrive": 14, "foldThreshold": 254, "foldAmount": 90}))
    add(Device("bassFilter", "StereoFilter", settings={"filterMode": 1, "filterResonance": 90}).play(bass_filter_part))
    add(Device("bassEq", "ThreeBandEq", settings={
        "lowLevel": 90, "midLevel": 128, "highLevel": 110, "lowCutoff": 40, "lowResonance": 20,
        "midCutoff": 8, "midResonance": 40, "highCutoff": 40, "highResonance": 20}))
    add(Device("acidClip", "DriveClipper", settings={"clipDrive": 40, "clipLevel": 120}))
    add(Device("acidFilter", "StereoFilter", settings={"filterMode": 1, "filterResonance": 170}).play(acid_filter_part))
    add(Device("acidDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 90, "wetRight": 110, "delayLeft": 43, "delayRight": 57,
        "feedbackLeft": 100, "feedbackRight": 100}))
    add(Device("bassBus", "InstantCompressor", settings={"compThreshold": 160, "compRatio": 2, "compGain": 14}))

    # Pads and strings
    pad = dict(shapes=(2, 2, 0), levels=(200, 160, 0), transposes=(0, 0, 0), cutoff=120, q=25,
               adsr=(60, 20, 200, 40, 80), fenv=(0, 0, 0, 0, 1, 128))
    for i, name in enumerate(("padA", "padB", "padC", "padD")):
        add(unison(name, (6, 7, 5, 8)[i], extra={"unisonDetune": 110, "unisonSpread": (40, 80, 160, 20)[i],
                                                  "unisonTranspose2": 140 - 12},
                   **pad).play(pad_part(i)))
    add(unison("stringsA", 5, (2, 5, 0), (180, 150, 0), (0, 12, 0), 110, 25, (90, 20, 220, 40, 90),
               (0, 0, 0, 0, 1, 128), extra={"unisonDetune": 90, "unisonLfoDepth": 150, "unisonLfoRate": 60})
        .play(strings_part(0)))
    add(unison("stringsB", 5, (2, 5, 0), (180, 150, 0), (0, 12, 0), 110, 25, (90, 20, 220, 40, 90),
               (0, 0, 0, 0, 1, 128), extra={"unisonDetune": 95, "unisonLfoDepth": 150, "unisonLfoRate": 55,
                                            "unisonSpread": 60}).play(strings_part(1)))
    add(Device("padFilter", "StereoFilter", settings={"filterMode": 1, "filterResonance": 60}).play(pad_filter_part))
    add(Device("padEq", "ThreeBandEq", settings={
        "lowLevel": 60, "midLevel": 128, "highLevel": 128, "lowCutoff": 90, "lowResonance": 20,
        "midCutoff": 10, "midResonance": 30, "highCutoff": 60, "highResonance": 20}))
    add(Device("padChorus", "MultiChorus", settings={
        "chorusDry": 254, "chorusWet": 254, "chorusDelay": 51, "chorusDepth": 75, "chorusFeedback": 68,
        "chorusRate": 17, "chorusPhase": 207, "chorusVoices": 5}))
    add(Device("padVerb", "Reverb", settings={"reverbDry": 254, "reverbWet": 17, "reverbCombFeedback": 252,
                                               "reverbCombDamping": 5, "reverbAllPassFeedback": 131}))
    add(Device("padBus", "InstantCompressor", settings={"compThreshold": 150, "compRatio": 2, "compGain": 13}))
    add(Device("stringsFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 50, "filterResonance": 40}))
    add(Device("stringsEnsemble", "ModulatedDelay", settings={"modRate": 8, "modDepth": 90, "modMode": 1}))
    add(Device("stringsEq", "ThreeBandEq", settings={
        "lowLevel": 70, "midLevel": 128, "highLevel": 133, "lowCutoff": 120, "lowResonance": 20,
        "midCutoff": 10, "midResonance": 30, "highCutoff": 40, "highResonance": 20}))

    # Arp and pluck
    add(unison("arp", 2, (3, 2, 0), (140, 160, 0), (0, 12, 0), 150, 60, (0, 6, 80, 1, 4), (0, 6, 0, 0, 1, 160),
               extra={"unisonDetune": 30, "unisonSpread": 100}).play(arp_part))
    add(Device("arpFilter", "StereoFilter", settings={"filterMode": 1, "filterResonance": 120}).play(arp_filter_part))
    add(Device("arpDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 110, "wetRight": 110, "delayLeft": 43, "delayRight": 29,
        "feedbackLeft": 120, "feedbackRight": 120}))
    add(Device("arpEq", "ThreeBandEq", settings={
        "lowLevel": 40, "midLevel": 128, "highLevel": 128, "lowCutoff": 200, "lowResonance": 20,
        "midCutoff": 10, "midResonance": 30, "highCutoff": 60, "highResonance": 20}))
    add(unison("pluck", 3, (2, 3, 0), (200, 80, 0), (0, 0, 0), 90, 40, (0, 8, 20, 1, 6), (0, 5, 0, 0, 1, 175),
               extra={"unisonDetune": 50}).play(pluck_part))
    add(Device("pluckFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 40, "filterResonance": 80}))
    add(Device("pluckDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 100, "wetRight": 120, "delayLeft": 29, "delayRight": 43,
        "feedbackLeft": 110, "feedbackRight": 110}))

    # Leads
    add(unison("lead", 8, (2, 2, 3), (200, 180, 70), (0, 0, 12), 150, 40, (1, 10, 200, 30, 20),
               (0, 15, 0, 0, 1, 150), extra={"unisonDetune": 70, "unisonGlide": 6, "unisonSpread": 60,
                                             "unisonTranspose2": 128, "unisonLfoRate": 90, "unisonLfoDepth": 132})
        .play(lead_part(False)))
    add(unison("leadHi", 3, (3, 1, 0), (110, 160, 0), (0, 0, 0), 130, 30, (2, 10, 170, 30, 20),
               (0, 0, 0, 0, 1, 128), extra={"unisonDetune": 40, "unisonSpread": 30}).play(lead_part(True)))
    add(Device("leadFold", "Wavefolder", settings={"foldDrive": 3, "foldThreshold": 254, "foldAmount": 40}))
    add(Device("leadFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 50, "filterResonance": 50}))
    add(Device("leadEq", "ThreeBandEq", settings={
        "lowLevel": 50, "midLevel": 134, "highLevel": 128, "lowCutoff": 150, "lowResonance": 20,
        "midCutoff": 14, "midResonance": 60, "highCutoff": 60, "highResonance": 20}))
    add(Device("leadChorus", "MultiChorus", settings={
        "chorusDry": 254, "chorusWet": 254, "chorusDelay": 51, "chorusDepth": 75, "chorusFeedback": 68,
        "chorusRate": 17, "chorusPhase": 207, "chorusVoices": 5}))
    add(Device("leadDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 80, "wetRight": 100, "delayLeft": 43, "delayRight": 57,
        "feedbackLeft": 90, "feedbackRight": 90}))
    add(Device("leadVerb", "Reverb", settings={"reverbDry": 254, "reverbWet": 47, "reverbCombFeedback": 251,
                                                "reverbCombDamping": 20, "reverbAllPassFeedback": 131}))
    add(Device("leadBus", "InstantCompressor", settings={"compThreshold": 150, "compRatio": 3, "compGain": 13}))
    add(unison("counter", 3, (3, 5, 0), (150, 120, 0), (0, 12, 0), 120, 30, (1, 12, 150, 20, 15),
               (0, 12, 0, 0, 1, 150), extra={"unisonDetune": 30, "unisonSpread": 200}).play(counter_part))
    add(Device("counterFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 30, "filterResonance": 60}))
    add(Device("counterFlanger", "ModulatedDelay", settings={"modRate": 3, "modDepth": 40, "modMode": 1}))
    add(Device("counterDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 90, "wetRight": 70, "delayLeft": 57, "delayRight": 43,
        "feedbackLeft": 90, "feedbackRight": 90}))
    add(unison("bell", 1, (1, 1, 0), (220, 90, 0), (0, 19, 0), 255, 20, (0, 30, 0, 0, 40), (0, 0, 0, 0, 1, 128),
               extra={"unisonFilterMode": 0}).play(bell_part))
    add(Device("bellFilter", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 6, "filterResonance": 20}))
    add(Device("bellDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 120, "wetRight": 120, "delayLeft": 57, "delayRight": 86,
        "feedbackLeft": 130, "feedbackRight": 130}))

    # Drone and the granular choir
    add(unison("drone", 6, (5, 2, 0), (200, 60, 0), (0, 7, 0), 60, 50, (200, 10, 230, 255, 150),
               (0, 0, 0, 0, 1, 128), extra={"unisonDetune": 120, "unisonLfoRate": 8, "unisonLfoDepth": 140,
                                            "unisonSpread": 40}).play(drone_part))
    add(Device("droneFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 12, "filterResonance": 80}))
    add(Device("droneEq", "ThreeBandEq", settings={
        "lowLevel": 80, "midLevel": 132, "highLevel": 128, "lowCutoff": 60, "lowResonance": 20,
        "midCutoff": 4, "midResonance": 40, "highCutoff": 60, "highResonance": 20}))
    add(Device("choir", "GrainSampler", channels=1, extra=[
        "bank flags 1 rootKey 48 offset 76 loopStart 169 loopEnd 10974"], settings={
        "grainInterval": 4, "grainStart": 128, "grainPositionRandom": 40, "grainLevel": 150,
        "grainLevelRandom": 60, "grainPanSpread": 220, "grainPitchRandom": 3,
        "grainAttack": 60, "grainDecay": 40, "grainSustain": 200, "grainHold": 60, "grainRelease": 60,
        "grainVoiceAttack": 140, "grainVoiceDecay": 100, "grainVoiceSustain": 220, "grainVoiceHold": 200,
        "grainVoiceRelease": 170}).play(grain_part))
    add(Device("choirFilter", "StereoFilter", settings={"filterMode": 1, "filterCutoff": 30, "filterResonance": 20}))
    add(Device("choirChorus", "MultiChorus", settings={
        "chorusDry": 254, "chorusWet": 254, "chorusDelay": 51, "chorusDepth": 75, "chorusFeedback": 68,
        "chorusRate": 17, "chorusPhase": 207, "chorusVoices": 5}))
    add(Device("choirDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 80, "wetRight": 80, "delayLeft": 86, "delayRight": 57,
        "feedbackLeft": 140, "feedbackRight": 140}))

    # The poly synth's stabs, with its delivered settings in row 0
    add(Device("stab", "PolySynth", channels=1, settings={
        "synthTranspose": 128, "synthDetune": 193, "synthAttack": 2, "synthDecay": 32, "synthSustain": 254,
        "synthHold": 76, "synthRelease": 2, "synthFilterMode": 4, "synthCutoff": 23, "synthResonance": 33,
        "synthSweepTime": 76, "synthSweepDepth": 145}).play(poly_part))
    add(Device("stabFilter", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 3, "filterResonance": 40}))
    add(Device("stabPhaser", "ModulatedDelay", settings={"modRate": 12, "modDepth": 8, "modMode": 2}))
    add(Device("stabDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 100, "wetRight": 100, "delayLeft": 29, "delayRight": 57,
        "feedbackLeft": 100, "feedbackRight": 100}))

    # Voice, effects, riser
    add(Device("voice", "Sampler", channels=1, extra=[
        'sample 0 "samples/vocal-velmora.wav"', 'sample 1 "samples/vocal-ah.wav"',
        'sample 2 "samples/vocal-oh.wav"']).play(vocal_part))
    add(Device("voiceClip", "DriveClipper", settings={"clipDrive": 8, "clipLevel": 200}))
    add(Device("voiceFilter", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 2, "filterResonance": 30}))
    add(Device("voiceFlanger", "ModulatedDelay", settings={"modRate": 4, "modDepth": 30, "modMode": 1}))
    add(Device("voiceEq", "ThreeBandEq", settings={
        "lowLevel": 70, "midLevel": 132, "highLevel": 128, "lowCutoff": 100, "lowResonance": 20,
        "midCutoff": 12, "midResonance": 40, "highCutoff": 60, "highResonance": 20}))
    add(Device("voiceDelay", "StereoDelay", settings={
        "dryLeft": 255, "dryRight": 255, "wetLeft": 110, "wetRight": 130, "delayLeft": 57, "delayRight": 86,
        "feedbackLeft": 120, "feedbackRight": 120}))
    add(Device("fx", "Sampler", channels=2, extra=[
        'sample 0 "samples/crash.wav"', 'sample 1 "samples/swell.wav"']).play(fx_part))
    add(unison("riser", 4, (4, 2, 0), (200, 60, 0), (0, 0, 0), 40, 120, (60, 10, 220, 60, 30),
               (0, 0, 0, 0, 1, 128), extra={"unisonFilterMode": 3, "unisonDetune": 100}).play(riser_part))
    add(Device("riserFilter", "StereoFilter", settings={"filterMode": 2, "filterCutoff": 10, "filterResonance": 30}))
    add(Device("fxEq", "ThreeBandEq", settings={
        "lowLevel": 60, "midLevel": 128, "highLevel": 128, "lowCutoff": 100, "lowResonance": 20,
        "midCutoff": 10, "midResonance": 30, "highCutoff": 60, "highResonance": 20}))
    return D


ROUTES = [
    ("glue", "hall", 255), ("hall", "lowCut", 255), ("lowCut", "master", 255),
    # drums
    ("kick", "kickClip", 140), ("kickClip", "kickEq", 255), ("kickEq", "drumBus", 200),
    ("snare", "snareFilter", 120), ("snareFilter", "drumBus", 220), ("snareFilter", "room", 40),
    ("hat", "hatFilter", 120), ("hatFilter", "drumBus", 200),
    ("tom", "tomFilter", 150), ("tomFilter", "tomDelay", 255), ("tomDelay", "drumBus", 200),
    ("perc", "percFilter", 200), ("percFilter", "percDelay", 255), ("percDelay", "drumBus", 160),
    ("drumBus", "stutter", 255), ("stutter", "drumEq", 255), ("drumEq", "room", 255), ("room", "glue", 125),
    # bass
    ("sub", "subFilter", 255), ("subFilter", "bassBus", 255),
    ("bass", "bassFold", 120), ("bassFold", "bassFilter", 255), ("bassFilter", "bassEq", 255),
    ("bassEq", "bassBus", 160),
    ("acid", "acidClip", 140), ("acidClip", "acidFilter", 255), ("acidFilter", "acidDelay", 255),
    ("acidDelay", "bassBus", 70),
    ("bassBus", "glue", 220),
    # pads and strings
    ("padA", "padFilter", 200), ("padB", "padFilter", 200), ("padC", "padFilter", 200), ("padD", "padFilter", 170),
    ("padFilter", "padEq", 255), ("padEq", "padChorus", 55), ("padChorus", "padVerb", 255),
    ("stringsA", "stringsFilter", 180), ("stringsB", "stringsFilter", 180), ("stringsFilter", "stringsEnsemble", 255),
    ("stringsEnsemble", "stringsEq", 255), ("stringsEq", "padVerb", 120),
    ("padVerb", "padBus", 255), ("padBus", "glue", 255),
    # arp, pluck
    ("arp", "arpFilter", 200), ("arpFilter", "arpDelay", 255), ("arpDelay", "arpEq", 255), ("arpDelay", "padVerb", 50), ("arpEq", "glue", 90),
    ("pluck", "pluckFilter", 220), ("pluckFilter", "pluckDelay", 255), ("pluckDelay", "glue", 110), ("pluckDelay", "leadVerb", 40),
    # leads
    ("lead", "leadFold", 200), ("leadFold", "leadFilter", 255), ("leadHi", "leadFilter", 150),
    ("leadFilter", "leadEq", 255), ("leadEq", "leadChorus", 45), ("leadChorus", "leadDelay", 255),
    ("leadDelay", "leadVerb", 255),
    ("counter", "counterFilter", 200), ("counterFilter", "counterFlanger", 255),
    ("counterFlanger", "counterDelay", 255), ("counterDelay", "leadVerb", 110),
    ("bell", "bellFilter", 130), ("bellFilter", "bellDelay", 255), ("bellDelay", "leadVerb", 120),
    ("leadVerb", "leadBus", 255), ("leadBus", "glue", 150),
    # drone and choir
    ("drone", "droneFilter", 200), ("droneFilter", "droneEq", 255), ("droneEq", "padBus", 150),
    ("choir", "choirFilter", 200), ("choirFilter", "choirChorus", 30), ("choirChorus", "choirDelay", 255),
    ("choirDelay", "glue", 120),
    # stabs
    ("stab", "stabFilter", 150), ("stabFilter", "stabPhaser", 255), ("stabPhaser", "stabDelay", 255),
    ("stabDelay", "glue", 90),
    # voice and effects
    ("voice", "voiceClip", 200), ("voiceClip", "voiceFilter", 255), ("voiceFilter", "voiceFlanger", 255), ("voiceFlanger", "voiceEq", 255),
    ("voiceEq", "voiceDelay", 255), ("voiceDelay", "leadVerb", 45),
    ("fx", "fxEq", 120), ("riser", "riserFilter", 180), ("riserFilter", "fxEq", 255), ("fxEq", "glue", 110),
]


# ---------------------------------------------------------------- writing

def fmt_cell(value):
    return str(value)


def device_rows(dev, sections):
    """All rows of a device with a part, as a list of row dicts."""
    rows = []
    g = 0
    for kind, bars in sections:
        for bar in range(bars):
            rows.extend(dev.part(kind, bar, bars, g, chord_of(kind, bar)))
            g += 1
    return rows


def write_device(out, dev, sections, total_rows):
    out.append("device %s %s" % (dev.name, dev.kind))
    if dev.channels is not None:
        out.append("  channels %d" % dev.channels)
    for line in dev.extra:
        out.append("  " + line)
    settings = dict(dev.settings)
    rows = device_rows(dev, sections) if dev.part else None
    if rows:
        # row 0 values of parameter columns belong to the settings
        for col in list(rows[0].keys()):
            if not col.startswith("note") and not col.startswith("sample") and col != "stutterCommand" \
                    and not col.endswith("Hit"):
                settings[col] = rows[0].pop(col)
        for col in list(rows[0].keys()):
            if col in settings:
                settings[col] = rows[0].pop(col)
    items = list(settings.items())
    for i in range(0, len(items), 6):
        out.append("  set " + " ".join("%s %s" % (k, v) for k, v in items[i:i + 6]))
    if rows:
        columns = []
        for r in rows:
            for c in r:
                if c not in columns:
                    columns.append(c)
        if dev.kind == "Sampler":
            columns = [n % c for c in range(dev.channels) for n in ("sampleNote%d", "sampleIndex%d", "sampleVolume%d")]
        columns = sorted(columns, key=lambda c: (not c.startswith("note") and not c.startswith("sampleNote"), c)) \
            if dev.kind != "Sampler" else columns
        if not columns:
            out.append("  rows %d" % total_rows)
            out.append("end")
            return
        patterns = {}
        order = []
        for b in range(0, len(rows), ROWS_PER_BAR):
            bar = rows[b:b + ROWS_PER_BAR]
            key = tuple(tuple(r.get(c, ".") for c in columns) for r in bar)
            if key not in patterns:
                patterns[key] = "p%d" % len(patterns)
                width = [max(len(c), 4) for c in columns]
                out.append("  pattern %s" % patterns[key])
                out.append("    columns " + " ".join(c.ljust(w) for c, w in zip(columns, width)).rstrip())
                for cells in key:
                    out.append("            " + " ".join(v.ljust(w) for v, w in zip(cells, width)).rstrip())
                out.append("  end")
            order.append(patterns[key])
        # compress the order list: runs of one pattern as name*N
        items = []
        for name in order:
            if items and items[-1][0] == name:
                items[-1][1] += 1
            else:
                items.append([name, 1])
        words = [n if c == 1 else "%s*%d" % (n, c) for n, c in items]
        for i in range(0, len(words), 12):
            out.append("  order " + " ".join(words[i:i + 12]))
    out.append("end")


def write_song(path, title, sections):
    bars = sum(b for _, b in sections)
    total_rows = bars * ROWS_PER_BAR
    devices = build_devices()
    out = [
        "# %s: a stand-in song for Velmora, written by tools/compose/compose.py." % title,
        "# A minor, 142 bpm with a row swing (130/142). Sections (bars): "
        + ", ".join("%s %d" % s for s in sections) + ".",
        "# Do not edit by hand: change the generator and run it again.",
        "",
        'tag "VLMR"',
        "bpm 142",
        "rowsPerBeat 4",
        "rows %d" % total_rows,
        "",
        "master",
        "  pattern swing",
        "    columns bpm",
        "            130",
        "            142",
        "  end",
        "  order swing*%d" % (total_rows // 2),
        "end",
        "",
    ]
    for dev in devices:
        write_device(out, dev, sections, total_rows)
        out.append("")
    for src, dst, gain in ROUTES:
        out.append("route %s -> %s %d" % (src, dst, gain))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return len(devices), len(ROUTES)


def main():
    for name, title, sections in (("velmora-compo", "Velmora (compo version)", COMPO),
                                  ("velmora-final", "Velmora", FINAL)):
        counts = write_song(os.path.join(SONGS, name + ".txt"), title, sections)
        print("%s: %d devices, %d routes" % (name, counts[0], counts[1]))


if __name__ == "__main__":
    main()
