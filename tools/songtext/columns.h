#pragma once
// The columns of a row table as a song file writes them. Names, roles and
// kinds come from the table of device kinds; this adds what only the text
// needs: the byte an empty cell stands for and which cells read as notes.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::songtext {

struct Column {
    std::string name = {};
    // Byte an empty cell stands for: KEEP for latched parameters, 0 ("no
    // event") for note columns and for the sampler's records, which have no KEEP.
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

// The kind names a song file may use, for messages: "A, B, ... or Z".
std::string kindNameList();

// Channel count a device of `kind` has when the song file gives none.
int defaultChannels(uint8_t kind);

} // namespace velmora::songtext
