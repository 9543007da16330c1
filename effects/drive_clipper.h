#pragma once
// Kind 2: drives the signal by 1..11 and clips it hard at a symmetric level.
// Memoryless: every sample is processed by itself.
#include <array>
#include <cstdint>

#include "synth/device.h"

namespace velmora {

class DriveClipper final : public Device {
public:
    // Columns: column::clip in format/device_kinds.h.
    static constexpr int kColumns = column::clip::clipLevel + 1;

    // `body` holds `rows` x 2 bytes, column-major.
    DriveClipper(int rows, const uint8_t* body);

    void onRow() override;
    // Clips the buffer in place; always true.
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    // Sets a current column value directly, including values a row cannot
    // carry (255 is KEEP in the table).
    void setCurrent(int column, uint8_t value) { current_[static_cast<size_t>(column)] = value; }

private:
    RowCursor rows_ = {};
    std::array<uint8_t, kColumns> current_ = {};
};

} // namespace velmora
