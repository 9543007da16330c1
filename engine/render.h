#pragma once
// Offline rendering, one block per row, and the conversion to 16 bits.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "synth/scalar_math.h"

namespace velmora {

inline int16_t toPcm16(uint8_t masterVolume, float x) {
    const double v = static_cast<double>(masterVolume) * static_cast<double>(x) * 127.0;
    // Clamp before converting so out-of-range values (and NaN) stay defined.
    if (!(v > -32769.0)) return v != v ? 0 : -32768;
    if (v >= 32768.0) return 32767;
    const int64_t t = math::truncateToInt(v);
    return static_cast<int16_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, t)));
}

inline void convertBlock(const float* in, int16_t* out, int count, uint8_t masterVolume) {
    for (int i = 0; i < count; ++i) out[i] = toPcm16(masterVolume, in[i]);
}

// Called after each block with (interleaved 16-bit samples, frames); false
// ends the render after that block.
using BlockSink = std::function<bool(const int16_t*, int)>;

// Renders clock().rowCount rows, one block per row, each converted and handed
// to the sink (if any), until the sink says stop.
void renderSong(Engine& engine, const BlockSink& sink);

// As renderSong, but the rows do not end at clock().rowCount: past the last
// row it goes on as live playback does (every device's onRow, the lanes while
// they last, one block per row), so that delays and reverbs ring out. Ends
// when the sink says stop; the sink is required.
void renderPastEnd(Engine& engine, const BlockSink& sink);

// The lengths of the rows renderPastEnd renders after the song's last row,
// from the first on, until they add up to at least `frames` (computed on a
// copy of the clock and lanes, without rendering).
std::vector<int32_t> rowLengthsPastEnd(const Engine& engine, int64_t frames);

// The first frame of every row renderSong will produce, then the frame after
// the last row (rowCount + 1 entries), computed on a copy of the clock and
// lanes without rendering.
std::vector<int64_t> songRowStarts(const Engine& engine);
// The same from the parsed image, without building an engine.
std::vector<int64_t> songRowStarts(const SongImage& song);

// Called after each skipped row with (rows done, rows asked for); false stops
// the skip after that row.
using SkipProgress = std::function<bool(int32_t, int32_t)>;

// Renders `rows` rows from where the engine stands, one block per row as
// renderSong does, and throws the sound away: afterwards the engine is in the
// state renderSong reaches at that row, so what it renders next is what
// renderSong renders there. A fresh engine skips from row 0. Returns the
// frames skipped.
int64_t skipRows(Engine& engine, int32_t rows, const SkipProgress& progress = {});

// Sum of the row lengths renderSong will produce (songRowStarts' last entry).
int64_t songFrameCount(const Engine& engine);

} // namespace velmora
