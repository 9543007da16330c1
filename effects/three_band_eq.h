#pragma once
// Kind 9: low, middle and high stages in series, each a state-variable
// filter whose level byte fades towards the band removed (below 128) or adds
// the band on top of the dry signal (above 128).
#include <cstdint>

#include "synth/device.h"
#include "synth/state_variable_filter.h"

namespace velmora {

class ThreeBandEq final : public Device {
public:
    // Columns: column::eq in format/device_kinds.h.
    static constexpr int kColumns = column::eq::highResonance + 1;

    // `body` holds `rows` x kColumns bytes, column-major.
    ThreeBandEq(int rows, const uint8_t* body);

    void onRow() override;
    // Every sample, left and right alike, runs through the same three filters
    // in storage order. The gain is not used.
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

private:
    RowCursor rows_ = {};
    uint8_t current_[kColumns] = {};
    StateVariableFilter low_ = {};
    StateVariableFilter mid_ = {};
    StateVariableFilter high_ = {};
};

} // namespace velmora
