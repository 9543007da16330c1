#pragma once
// A song of the delivered songs' scale, written from code so the benchmark
// needs no files: 88 devices, 91 routes, 17 unison synths (unison 1..8), a
// polyphonic synth, three samplers, a granular instrument, drum generators and
// the effect chains around them.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songbuilder/song_builder.h"

namespace velmora::bench {

// The song with `rowCount` rows; the granular instrument reads the wave at
// `bankOffset` of the bank file written by writeScaleBank.
builder::SongPlan scaleSong(int32_t rowCount, uint32_t bankOffset);

// Writes the granular instrument's bank file; false when it cannot be written.
bool writeScaleBank(const std::string& path, uint32_t* bankOffset);

} // namespace velmora::bench
