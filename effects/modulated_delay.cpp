/*
 * Implements ModulatedDelay: onRow latches the next table row into current_, and render reads
 * rate, depth and mode from it once per block. For each frame, a sine of counter_ times the
 * per-frame angle sets a delay m. The line is read m frames behind writePosition_, interpolating
 * linearly between two neighbours. The left input is written only after that read. The delayed
 * value is then combined with both channels as the mode selects.
 */
#include "effects/modulated_delay.h"

#include "engine/device_factory.h"
#include "synth/fast_trig.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::modulatedDelay;

// The single-precision values of 3.14159 and 1.1.
constexpr double kPi = 3.141590118408203;
constexpr double kDepthOffset = 1.100000023841858;

// A position W - m (+ offset) on the line, truncated and wrapped into it.
int32_t linePosition(double position) {
    // Adding kLineLength before truncating keeps positions down to -kLineLength non-negative; e.g.
    // position -7.4 becomes kLineLength - 7.4, truncates to kLineLength - 8, and the remainder
    // leaves it there.
    const int64_t index = math::truncateToInt(position + static_cast<double>(ModulatedDelay::kLineLength));
    return static_cast<int32_t>(index % ModulatedDelay::kLineLength);
}

} // namespace

ModulatedDelay::ModulatedDelay(int rows, const uint8_t* body)
        : rows_{RowTable::fromColumnMajor(body, rows, kColumns), 0} {}

void ModulatedDelay::onRow() {
    const uint8_t* row = rows_.next();
    if (row == nullptr) return;
    latchColumns(row, current_, kColumns);
}

bool ModulatedDelay::render(float* buffer, int frames, float gain) {
    // The rate byte divided by 25.5 gives 0 to 10 cycles per second; times 2 pi over the sample
    // rate, that is radians per frame.
    const float omega = static_cast<float>(static_cast<double>(current_[col::modRate]) / 25.5 * 2.0 * kPi /
                                           static_cast<double>(kSampleRate));
    const double depth = static_cast<double>(current_[col::modDepth]);
    const uint8_t mode = current_[col::modMode];
    const double g = static_cast<double>(gain);

    for (int j = 0; j < frames; ++j) {
        float& left = buffer[2 * j];
        float& right = buffer[2 * j + 1];

        const float phase = static_cast<float>(static_cast<double>(counter_) * static_cast<double>(omega));
        const float s = math::sineFloat(phase);
        // With the 1.1 offset, m lies between 0.1 and 2.1 times depth, so it never turns negative;
        // e.g. depth 100 sweeps 10 to 210 frames.
        const float m = static_cast<float>((static_cast<double>(s) + kDepthOffset) * depth);
        const int64_t whole = math::truncateToInt(static_cast<double>(m));
        const float fraction = static_cast<float>(static_cast<double>(m) - static_cast<double>(whole));

        const double back = static_cast<double>(writePosition_) - static_cast<double>(m);
        const double a = static_cast<double>(line_[static_cast<size_t>(linePosition(back))]);
        // The second tap is one frame older and takes the fractional weight.
        const double b = static_cast<double>(line_[static_cast<size_t>(linePosition(back - 1.0))]);
        const double f = static_cast<double>(fraction);
        float y = static_cast<float>(a * (1.0 - f) + b * f);
        y = static_cast<float>(static_cast<double>(y) + math::kAntiDenormal);

        // Writing after the read means a zero delay reads this slot's old content, written
        // kLineLength frames ago, rather than the current input.
        line_[static_cast<size_t>(writePosition_)] = left;
        writePosition_ = (writePosition_ + 1) % kLineLength;

        const double l = static_cast<double>(left);
        const double r = static_cast<double>(right);
        const double wet = static_cast<double>(y);
        // Mode 0 outputs only the wet value, 1 adds it, 2 subtracts it, 3 subtracts the dry from
        // it, 4 multiplies; any other mode leaves both channels untouched.
        switch (mode) {
        case 0:
            left = y;
            right = y;
            break;
        case 1:
            left = static_cast<float>(l + wet);
            right = static_cast<float>(r + wet);
            break;
        case 2:
            left = static_cast<float>(l - wet);
            right = static_cast<float>(r - wet);
            break;
        case 3:
            left = static_cast<float>(wet - l);
            right = static_cast<float>(wet - r);
            break;
        case 4:
            // Both factors are divided by the gain and the product multiplied by it once, so the
            // product is formed at unit gain and rescaled.
            left = static_cast<float>(l / g * (wet / g) * g);
            right = static_cast<float>(r / g * (wet / g) * g);
            break;
        default: break;
        }
        // Wraps after about 13 hours of rendered frames instead of overflowing.
        counter_ = static_cast<int32_t>(static_cast<uint32_t>(counter_) + 1u);
    }
    return true;
}

std::unique_ptr<Device> makeModulatedDelay(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                           int /*channels*/) {
    return std::make_unique<ModulatedDelay>(rows, body);
}

} // namespace velmora
