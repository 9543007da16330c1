#pragma once
// Kind 15: drives the signal and folds every excursion beyond the threshold
// back towards zero. Memoryless; left and right alike.
#include <cstdint>

#include "synth/device.h"

namespace velmora {

class Wavefolder final : public Device {
public:
    // Columns: column::fold in format/device_kinds.h.
    static constexpr int kColumns = column::fold::foldAmount + 1;

    // `body` holds `rows` x kColumns bytes, column-major.
    Wavefolder(int rows, const uint8_t* body);

    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    // Folds one sample that has already been divided by the render gain and
    // driven: the result lies within -threshold .. threshold.
    static float fold(float x, float threshold, float amount);

private:
    RowCursor rows_ = {};
    uint8_t current_[kColumns] = {};
};

} // namespace velmora
