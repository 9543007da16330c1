#include "tools/songtext/notation.h"

namespace velmora::songtext {

namespace {
const char* const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
} // namespace

std::string noteName(uint8_t note) {
    const int octave = note >> 4;
    const int semitone = note & 15;
    if (note == 255 || octave > 9 || semitone < 1 || semitone > 12) return {};
    return kNoteNames[semitone - 1] + std::to_string(octave);
}

bool parseNoteName(const std::string& text, uint8_t* note) {
    if (text.size() != 3 || text[2] < '0' || text[2] > '9') return false;
    for (int s = 0; s < 12; ++s) {
        if (text.compare(0, 2, kNoteNames[s]) == 0) {
            *note = static_cast<uint8_t>((text[2] - '0') * 16 + s + 1);
            return true;
        }
    }
    return false;
}

} // namespace velmora::songtext
