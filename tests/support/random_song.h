#pragma once
// Random song images that the engine must accept: every device kind, random
// graphs and render orders (routes against the order and out of the master
// bus included), tempo lanes, KEEP latching, and each kind's limits kept the
// way its device reads them. Values the devices read only at a note-on (the
// unison synth's transposes) wander freely between note-ons.
#include <cstdint>

#include "tools/songbuilder/song_builder.h"

namespace velmora::test {

struct RandomSongBank {
    uint32_t bankOffset = 0; // where the granular instrument's wave lies in the bank file
    uint32_t sampleCount = 0; // samples in that wave
};

// The same seed gives the same song. Device 1's kind follows the seed, so
// fifteen consecutive seeds cover every kind at least once.
builder::SongPlan randomValidSong(uint32_t seed, const RandomSongBank& bank);

} // namespace velmora::test
