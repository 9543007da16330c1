#pragma once
// Lines of tokens → the syntax tree of a song file. Checks the shape of every
// statement (keywords, token counts, numbers in range, blocks closed); what
// the names refer to is left to the resolver.
#include <vector>

#include "tools/songtext/syntax_tree.h"
#include "tools/songtext/tokenizer.h"

namespace velmora::songtext {

bool parseSong(const std::vector<Line>& lines, SongDef* song, TextError* error);

} // namespace velmora::songtext
