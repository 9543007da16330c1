#pragma once
// Kind 6: a memoryless compression curve with make-up gain. Magnitudes up to
// the threshold pass, the part above it is divided by the ratio; the sign is
// kept and the result scaled by up to 20.
#include <array>
#include <cstdint>

#include "synth/device.h"

namespace velmora {

class InstantCompressor final : public Device {
public:
    // Columns: column::compressor in format/device_kinds.h.
    static constexpr int kColumns = column::compressor::compGain + 1;

    // `body` holds `rows` x 3 bytes, column-major.
    InstantCompressor(int rows, const uint8_t* body);

    void onRow() override;
    // Compresses the buffer in place; always true.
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
