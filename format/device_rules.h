#pragma once
// The limits each device kind's parameter rows must respect, checked where the
// device uses them. The rows are replayed as the engine plays them: KEEP
// latching, note dispatch, the mix pass's gating and, for the unison synth,
// when its voices sound. A value is refused only at a moment the device
// certainly reads it; a value latched but never used is harmless.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/song_image.h"

namespace velmora {

// `row` is the row of the device's table that holds the offending byte (-1
// when the value was never set by a row), `offset` that byte in the image.
using RowViolationReporter = std::function<void(int device, int row, int column, size_t offset, std::string message)>;

// Replays the song from its first row until nothing changes any more (every
// table consumed, every row range passed, every unison voice silent) and
// reports the first violation of each device. The graph must be sound: known
// kinds, a render order that is a permutation, at most ten channels.
void checkDeviceRows(const SongImage& song, const RowViolationReporter& report);

} // namespace velmora
