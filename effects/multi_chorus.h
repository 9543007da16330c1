#pragma once
// Kind 24: up to six chorus voices per channel. Each voice owns a delay line
// per channel read at a sine-swept delay; its output (dry plus tap) is fed
// back into its line, and the device outputs the sum of its voices.
#include <cstdint>
#include <vector>

#include "effects/multi_chorus_lanes.h"
#include "synth/device.h"

namespace velmora {

class MultiChorus final : public Device {
public:
    // Columns: column::chorus in format/device_kinds.h.
    static constexpr int kColumns = column::chorus::chorusVoices + 1;
    static constexpr int kMaxVoices = 6;
    static constexpr int kLineLength = chorus::kLineLength;

    // `body` holds `rows` x kColumns bytes, column-major.
    MultiChorus(int rows, const uint8_t* body);

    void onRow() override;
    // The gain is not used.
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    // Sets a current column value directly, 255 included (which no row can latch).
    void setCurrent(int column, uint8_t value) { current_[column] = value; }
    // Which version of the voice loop runs (tests; the same bits from each).
    void useKernel(chorus::Kernel kernel) { kernel_ = kernel; }

private:
    struct Line {
        std::vector<float> samples = std::vector<float>(kLineLength, 0.0f);
        int32_t write = 0;
        double phase = 0.0; // LFO phase in radians, advanced once per frame
    };

    RowCursor rows_ = {};
    uint8_t current_[kColumns] = {};
    // Line 2k + c serves voice k on channel c (0 left, 1 right).
    std::vector<Line> lines_ = std::vector<Line>(2 * kMaxVoices);
    chorus::Kernel kernel_ = chorus::Kernel::fastest;
};

} // namespace velmora
