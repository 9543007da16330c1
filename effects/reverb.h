#pragma once
// Kind 22: eight parallel damped feedback combs followed by four all-passes
// in series, mixed with the dry signal. Rendered in every block, so the tail
// keeps decaying after the input stops.
#include <array>
#include <cstdint>
#include <vector>

#include "synth/device.h"

namespace velmora {

// Delay lengths in samples, shared by both sides.
struct ReverbTuning {
    static constexpr std::array<int32_t, 8> combLengths = {1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116};
    static constexpr std::array<int32_t, 4> allPassLengths = {225, 557, 441, 341};
};

class Reverb final : public Device {
public:
    // Columns: column::reverb in format/device_kinds.h.
    static constexpr int kColumns = column::reverb::reverbAllPassFeedback + 1;
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;
    static constexpr int kLineLength = 2 * kSampleRate;

    // `body` holds `rows` x 5 bytes, column-major.
    Reverb(int rows, const uint8_t* body);

    void onRow() override;
    // Processes the buffer in place; always true.
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    // Sets a current column value directly, including values a row cannot
    // carry (255 is KEEP in the table).
    void setCurrent(int column, uint8_t value) { current_[static_cast<size_t>(column)] = value; }

private:
    // Settings derived from the current columns at the start of every render.
    struct Settings {
        float damping = 0.0f;
        float combFeedback = 0.0f;
        float allPassFeedback = 0.0f;
        float dry = 0.0f;
        float wet = 0.0f;
    };
    Settings deriveSettings() const;

    RowCursor rows_ = {};
    std::array<uint8_t, kColumns> current_ = {};
    // One line per comb and per all-pass, as long as the stage's delay, the
    // two sides interleaved (left at 2p, right at 2p + 1) so that both sides
    // of two combs are processed together.
    std::array<std::vector<float>, kCombs> combLines_ = {};
    std::array<std::vector<float>, kAllPasses> allPassLines_ = {};
    // State of each comb's damping low-pass: comb k left = 2k, right = 2k + 1.
    alignas(16) std::array<float, 2 * kCombs> stores_ = {};
    // One read/write position per stage (combs, then all-passes), shared by both sides.
    std::array<int32_t, kCombs + kAllPasses> positions_ = {};
};

} // namespace velmora
