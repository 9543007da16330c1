#pragma once
// Kind 4: one state-variable filter per channel with a selectable output
// (none, low, high, band, notch, unity). Both filters share coefficients;
// their states are independent.
#include <array>
#include <cstdint>

#include "synth/device.h"
#include "synth/kernels.h"
#include "synth/state_variable_filter.h"

namespace velmora {

class StereoFilter final : public Device {
public:
    // Columns: column::filter in format/device_kinds.h.
    static constexpr int kColumns = column::filter::filterResonance + 1;
    // 44100 / 255 in single precision: cutoff byte 255 is 44100 Hz.
    static constexpr double kHertzPerCutoffStep = 172.94117736816406;

    // `body` holds `rows` x 3 bytes, column-major.
    StereoFilter(int rows, const uint8_t* body);

    // Latches the row; recomputes the coefficients only when cutoff or
    // resonance was latched.
    void onRow() override;
    // Filters the buffer in place; always true.
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    // The two ways render runs a mode other than 0, the same bits either way:
    // one filter after the other, and (where SSE2 exists) left and right in
    // the two lanes of a register. render takes the lanes where the build has
    // vector kernels.
    void renderPlain(float* buffer, int frames);
#if VELMORA_HAS_SSE2_KERNELS
    void renderLanes(float* buffer, int frames);
#endif

    const StateVariableFilter& left() const { return left_; }
    const StateVariableFilter& right() const { return right_; }
    uint8_t current(int column) const { return current_[static_cast<size_t>(column)]; }

private:
    void updateCoefficients();

    RowCursor rows_ = {};
    std::array<uint8_t, kColumns> current_ = {};
    StateVariableFilter left_ = {};
    StateVariableFilter right_ = {};
};

} // namespace velmora
