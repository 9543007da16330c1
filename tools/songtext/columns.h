#pragma once
// Column names of every device kind's row table, in column order, as a song
// file writes them.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::songtext {

struct Column {
    std::string name = {};
    // Byte an empty cell stands for: KEEP for latched parameters, 0 ("no
    // event") for note columns and for the sampler, which has no KEEP.
    uint8_t blank = 255;
    // Written as C-4 / D#3 / off instead of a number.
    bool note = false;
};

// The columns of `kind` with `channels` channels in row-table order; empty for
// a kind without row table.
std::vector<Column> kindColumns(uint8_t kind, int channels);

// Master lanes, in lane order: volume, rows per beat, tempo.
std::vector<Column> masterColumns();

// Kind of a constructed device by the name a song file uses ("UnisonSynth").
bool kindByName(const std::string& name, uint8_t* kind);

// Channel count a device of `kind` has when the song file gives none.
int defaultChannels(uint8_t kind);

// Kinds whose row width grows with the channel count; these allow 0..10.
bool kindHasChannels(uint8_t kind);

} // namespace velmora::songtext
