#pragma once
// The syntax tree of a song file → a SongImage: device and pattern names
// resolved, order lists expanded into row tables, cells read by their
// column's notation, WAV samples encoded, the render order placed.
#include <string>

#include "format/song_image.h"
#include "tools/songtext/syntax_tree.h"
#include "tools/songtext/tokenizer.h"

namespace velmora::songtext {

// `baseDirectory` is where relative WAV paths are looked up.
bool resolveSong(const SongDef& tree, const std::string& baseDirectory, SongImage* song, TextError* error);

} // namespace velmora::songtext
