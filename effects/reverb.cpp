#include "effects/reverb.h"

#include <cmath>
#include <memory>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

// The reverb computes in single precision with denormal operands read as
// zero (keeping their sign), as vector arithmetic does in
// denormals-are-zero mode. That mode is emulated per operation, not switched
// on for the thread, so no other device is affected. Results are not
// flushed: only operands are.
float readDenormalAsZero(float v) {
    return std::fpclassify(v) == FP_SUBNORMAL ? std::copysign(0.0f, v) : v;
}
float add(float a, float b) { return readDenormalAsZero(a) + readDenormalAsZero(b); }
float subtract(float a, float b) { return readDenormalAsZero(a) - readDenormalAsZero(b); }
float multiply(float a, float b) { return readDenormalAsZero(a) * readDenormalAsZero(b); }
float divide(float a, float b) { return readDenormalAsZero(a) / readDenormalAsZero(b); }

const float kEpsilon = static_cast<float>(math::kAntiDenormal);

float level(uint8_t byte) { return static_cast<float>(static_cast<double>(byte) / 255.0); }

} // namespace

Reverb::Reverb(int rows, const uint8_t* body) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
    for (auto& line : lines_) line.assign(static_cast<size_t>(kLineLength), 0.0f);
}

void Reverb::onRow() {
    if (const uint8_t* row = rows_.next()) latchColumns(row, current_.data(), kColumns);
}

Reverb::Settings Reverb::deriveSettings() const {
    Settings settings;
    settings.dry = level(current_[dryLevel]);
    const double wet = static_cast<double>(current_[wetLevel]) / 255.0;
    settings.wet = static_cast<float>(wet * wet);
    settings.combFeedback = level(current_[combFeedback]);
    settings.damping = level(current_[combDamping]);
    settings.allPassFeedback = level(current_[allPassFeedback]);
    return settings;
}

bool Reverb::render(float* buffer, int frames, float gain) {
    const Settings s = deriveSettings();
    const float undamped = subtract(1.0f, s.damping);
    // The mix pass always passes 1.0. A zero gain would divide the input by
    // zero and fill the lines with infinities for good; the input is taken
    // as silence instead (the output, scaled by 0, is then only 1e-24).
    const bool silentInput = readDenormalAsZero(gain) == 0.0f;

    for (int j = 0; j < frames; ++j) {
        float* frame = buffer + 2 * static_cast<size_t>(j);
        std::array<float, 2> x = {};
        std::array<float, 2> sum = {};
        for (int side = 0; side < 2; ++side) x[side] = silentInput ? 0.0f : divide(frame[side], gain);

        for (int k = 0; k < kCombs; ++k) {
            const size_t p = static_cast<size_t>(positions_[static_cast<size_t>(k)]);
            for (int side = 0; side < 2; ++side) {
                std::vector<float>& line = lines_[static_cast<size_t>(2 * k + side)];
                float& store = stores_[static_cast<size_t>(2 * k + side)];
                const float y = line[p];
                store = add(multiply(store, s.damping), multiply(y, undamped));
                line[p] = add(add(x[side], multiply(store, s.combFeedback)), kEpsilon);
                sum[side] = add(sum[side], y);
            }
            positions_[static_cast<size_t>(k)] = (positions_[static_cast<size_t>(k)] + 1) % ReverbTuning::combLengths[static_cast<size_t>(k)];
        }

        std::array<float, 2> a = sum;
        for (int stage = 0; stage < kAllPasses; ++stage) {
            const size_t index = static_cast<size_t>(kCombs + stage);
            const size_t q = static_cast<size_t>(positions_[index]);
            for (int side = 0; side < 2; ++side) {
                std::vector<float>& line = lines_[static_cast<size_t>(2 * kCombs + 2 * stage + side)];
                const float v = line[q];
                line[q] = add(add(a[side], multiply(v, s.allPassFeedback)), kEpsilon);
                a[side] = subtract(v, a[side]);
            }
            positions_[index] = (positions_[index] + 1) % ReverbTuning::allPassLengths[static_cast<size_t>(stage)];
        }

        for (int side = 0; side < 2; ++side) {
            const float mixed = add(multiply(s.dry, x[side]), multiply(s.wet, a[side]));
            frame[side] = add(multiply(mixed, gain), kEpsilon);
        }
    }
    return true;
}

std::unique_ptr<Device> makeReverb(const DeviceContext& /*context*/, int rows, const uint8_t* body, int /*channels*/) {
    return std::make_unique<Reverb>(rows, body);
}

} // namespace velmora
