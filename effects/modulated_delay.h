#pragma once
// Kind 8: a short mono delay (fed from the left channel) whose length a sine
// oscillator sweeps; the interpolated delayed value is combined with both
// channels in one of five ways.
#include <cstdint>
#include <vector>

#include "synth/device.h"

namespace velmora {

class ModulatedDelay final : public Device {
public:
    // Columns: column::modulatedDelay in format/device_kinds.h.
    static constexpr int kColumns = column::modulatedDelay::modMode + 1;
    static constexpr int kLineLength = 2 * kSampleRate;

    // `body` holds `rows` x kColumns bytes, column-major.
    ModulatedDelay(int rows, const uint8_t* body);

    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

private:
    RowCursor rows_ = {};
    uint8_t current_[kColumns] = {};
    std::vector<float> line_ = std::vector<float>(kLineLength, 0.0f);
    int32_t writePosition_ = 0;
    // Frames rendered since construction; the oscillator phase is derived
    // from it every frame, so a new rate continues at counter * new rate.
    int32_t counter_ = 0;
};

} // namespace velmora
