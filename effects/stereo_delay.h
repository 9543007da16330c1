#pragma once
// Kind 5: an echo per channel with its own delay line, time (multiples of
// 340 samples), dry and wet levels and feedback. Rendered in every block, so
// the echoes ring on after the input stops.
#include <array>
#include <cstdint>
#include <vector>

#include "synth/device.h"

namespace velmora {

class StereoDelay final : public Device {
public:
    // Columns: column::delay in format/device_kinds.h; columns 6 and 7 are
    // latched but not used.
    static constexpr int kColumns = column::delay::feedbackRight + 1;
    static constexpr int kLineLength = 2 * kSampleRate;
    static constexpr int kSamplesPerDelayStep = 340;

    // `body` holds `rows` x 10 bytes, column-major.
    StereoDelay(int rows, const uint8_t* body);

    void onRow() override;
    // Mixes the echoes into the buffer in place; always true.
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    // Sets a current column value directly, including values a row cannot
    // carry (255 is KEEP in the table).
    void setCurrent(int column, uint8_t value) { current_[static_cast<size_t>(column)] = value; }
    int32_t position(int side) const { return channels_[static_cast<size_t>(side)].position; }

private:
    struct Channel {
        std::vector<float> line = {};
        int32_t position = 0;
    };
    // One channel's settings for a block: the levels as byteUnit gives them.
    struct Levels {
        double dry = 0.0;
        double wet = 0.0;
        double feedback = 0.0;
        int32_t length = 1; // frames in the line's loop
    };
    static Levels levelsOf(uint8_t dry, uint8_t wet, int delay, uint8_t feedback);
    // One channel's sample: reads the echo, writes the line, advances.
    static float process(Channel& channel, float input, const Levels& levels);

    RowCursor rows_ = {};
    std::array<uint8_t, kColumns> current_ = {};
    std::array<Channel, 2> channels_ = {};
};

} // namespace velmora
