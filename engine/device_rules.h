#pragma once
// The limits each device kind's parameter rows must respect, checked by
// replaying the KEEP latching of the whole row table.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velmora {

using RowViolationReporter = std::function<void(int row, int column, size_t offset, std::string message)>;

// `table` is the device's column-major row table (rows x width bytes) at
// image offset `tableOffset`.
void checkDeviceRows(int device, uint8_t kind, int rows, int channels, const uint8_t* table, size_t tableOffset,
                     const RowViolationReporter& report);

} // namespace velmora
