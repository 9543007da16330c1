#pragma once
// The syntax tree of a song file → a SongImage: device and pattern names
// resolved, order lists expanded into row tables, cells read by their
// column's notation, WAV samples encoded, the render order placed. Whether
// the song is one the engine plays (its tempo, its graph) is the image
// checks' business; the source map lets their findings point at the text.
#include <array>
#include <string>
#include <vector>

#include "format/song_image.h"
#include "format/validator.h"
#include "tools/songtext/syntax_tree.h"
#include "tools/songtext/tokenizer.h"

namespace velmora::songtext {

// A place in the text; line 0 for none.
struct Place {
    int line = 0;
    int column = 0;
};

// Where the text gave the parts of the image that the image checks look at.
struct SourceMap {
    Place tempo = {}; // the later of 'bpm' and 'rowsPerBeat'
    Place rowCount = {}; // the 'rows' value
    std::vector<Place> renderOrder = {}; // one per entry; empty when derived
    std::vector<Place> devices = {}; // each device's name, the master block's keyword first
    // The cell or 'set' value that gave each master lane entry, per lane
    // (volume, rows per beat, tempo) and row.
    std::array<std::vector<Place>, 3> lanes = {};
};

// `baseDirectory` is where relative WAV paths are looked up.
bool resolveSong(const SongDef& tree, const std::string& baseDirectory, SongImage* song, SourceMap* sources,
                 TextError* error);

// `violation`, found in `song` (the image as read back), at the place in the
// text that gave the offending bytes; line 0 when the text gave them nowhere
// in particular.
TextError locateViolation(const SourceMap& sources, const SongImage& song, const Violation& violation);

} // namespace velmora::songtext
