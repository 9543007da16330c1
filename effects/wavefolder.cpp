/*
 * Each sample is taken out of the render gain, multiplied by the drive, folded back inside
 * ±threshold if it lies beyond, and then put back into the gain. All three parameters are latched
 * bytes that are read again at each render call. fold picks the side and sign, and foldedMagnitude
 * computes the folded distance, so the device keeps no state between samples.
 */
#include "effects/wavefolder.h"

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::fold;

// Excess beyond the threshold, folded: |T - K * ((K * excess) mod 2T)|.
// A threshold of 0 leaves no room between -T and T: the fold period would be
// 0 (an undefined remainder), so the excess folds to nothing and the
// sample ends at 0.
float foldedMagnitude(double excess, float threshold, float amount) {
    const float e = static_cast<float>(static_cast<double>(amount) * excess);
    const float period = static_cast<float>(static_cast<double>(threshold) + static_cast<double>(threshold));
    // Worked case: threshold 0.5, amount 1 and sample 0.7 give excess 0.2, period 1.0, r 0.2 and g
    // 0.2, so the result is 0.5 - 0.2 = 0.3.
    const float r = period > 0.0f ? math::remainderF(e, period) : 0.0f;
    const float g = static_cast<float>(static_cast<double>(amount) * static_cast<double>(r));
    return threshold > g ? static_cast<float>(static_cast<double>(threshold) - static_cast<double>(g))
                         : static_cast<float>(static_cast<double>(g) - static_cast<double>(threshold));
}

} // namespace

Wavefolder::Wavefolder(int rows, const uint8_t* body) : rows_{RowTable::fromColumnMajor(body, rows, kColumns), 0} {}

void Wavefolder::onRow() {
    const uint8_t* row = rows_.next();
    if (row == nullptr) return;
    latchColumns(row, current_, kColumns);
}

float Wavefolder::fold(float x, float threshold, float amount) {
    const double t = threshold;
    if (x > threshold) {
        return foldedMagnitude(static_cast<double>(x) - t, threshold, amount);
    }
    if (x < -threshold) {
        // This mirrors the positive branch, so -0.7 with the same settings gives -0.3. Values
        // within ±threshold, the endpoints included, pass unchanged.
        return -foldedMagnitude(-static_cast<double>(x) - t, threshold, amount);
    }
    return x;
}

bool Wavefolder::render(float* buffer, int frames, float gain) {
    const float threshold = static_cast<float>(byteUnit(current_[col::foldThreshold]));
    // Drive byte 0 gives a factor of 1 and each step adds about 0.39, so byte 255 gives roughly
    // 101.
    const float drive = static_cast<float>(static_cast<double>(current_[col::foldDrive]) / 2.549999952316284 + 1.0);
    const float amount = static_cast<float>(byteUnit(current_[col::foldAmount]));
    const int samples = 2 * frames;
    for (int i = 0; i < samples; ++i) {
        float x = static_cast<float>(static_cast<double>(buffer[i]) / static_cast<double>(gain));
        x = static_cast<float>(static_cast<double>(x) * static_cast<double>(drive));
        x = fold(x, threshold, amount);
        buffer[i] = static_cast<float>(static_cast<double>(x) * static_cast<double>(gain));
    }
    return true;
}

std::unique_ptr<Device> makeWavefolder(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                       int /*channels*/) {
    return std::make_unique<Wavefolder>(rows, body);
}

} // namespace velmora
