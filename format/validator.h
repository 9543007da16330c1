#pragma once
// Checks a parsed song against everything the engine relies on, for song
// files from outside. The programs' own images skip this; it costs nothing
// at render time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/song_image.h"

namespace velmora {

struct Violation {
    int device = -1; // -1: the song as a whole
    int row = -1; // row of the device's table, or of the master lanes
    int column = -1; // column of the row table
    size_t offset = 0; // byte offset in the image
    std::string message = {};

    std::string describe() const;
};

// Largest song length accepted from outside, in rows.
constexpr int kMaxValidatedRows = 1 << 20;

// The song's structure: the graph (master bus at 0 and only there, known
// kinds, a render order that is a permutation ending with the master bus,
// routes between existing devices), the tempo the lanes can set, the song
// length, channel counts, the sampler's slots, no bytes after the last block.
std::vector<Violation> validateStructure(const SongImage& song);

// The structure, then every device's row limits where the device uses them.
// Returns the violations found (empty when the song is valid).
std::vector<Violation> validateSong(const SongImage& song);

} // namespace velmora
