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

#include "engine/engine.h"

namespace velmora {

// One device's row table inside the image.
struct DeviceRows {
    int device = 0;
    uint8_t kind = 0;
    int rows = 0;
    int channels = 0;
    const uint8_t* table = nullptr; // column-major, rows x row width bytes
    size_t tableOffset = 0;         // image offset of `table`
    size_t headerOffset = 0;        // image offset of the device block
};

// `row` is the row of the device's table that holds the offending byte (-1
// when the value was never set by a row), `offset` that byte in the image.
using RowViolationReporter =
    std::function<void(int device, int row, int column, size_t offset, std::string message)>;

// Replays the song from its first row until nothing changes any more (every
// table consumed, every row range passed, every unison voice silent) and
// reports the first violation of each device. `engine` is freshly loaded: its
// graph, lanes and initial row clock are read, nothing is rendered.
void checkDeviceRows(const Engine& engine, const std::vector<DeviceRows>& devices,
                     const RowViolationReporter& report);

} // namespace velmora
