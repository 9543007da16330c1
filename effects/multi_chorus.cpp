#include "effects/multi_chorus.h"

#include <algorithm>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

// 320 ms: the base delay at column 2 = 255 for the first voice.
constexpr double kDelayFrames = 14112.0;
constexpr double kPiSingle = 3.1400001049041748;

float byteFraction(uint8_t byte) { return static_cast<float>(static_cast<double>(byte) / 255.0); }

int32_t wrapIndex(int64_t index) {
    const int64_t wrapped = index % MultiChorus::kLineLength;
    return static_cast<int32_t>(wrapped < 0 ? wrapped + MultiChorus::kLineLength : wrapped);
}

} // namespace

MultiChorus::MultiChorus(int rows, const uint8_t* body) : rows_{RowTable::fromColumnMajor(body, rows, kColumns), 0} {}

void MultiChorus::onRow() {
    const uint8_t* row = rows_.next();
    if (row == nullptr) return;
    latchColumns(row, current_, kColumns);
}

bool MultiChorus::render(float* buffer, int frames, float /*gain*/) {
    // Block values, each held as a float and used widened.
    const double dryLevel = static_cast<double>(byteFraction(current_[chorusDry]));
    const double wetLevel = static_cast<double>(byteFraction(current_[chorusWet]));
    const double delayLevel = static_cast<double>(byteFraction(current_[chorusDelay]));
    const double depthLevel = static_cast<double>(byteFraction(current_[chorusDepth]));
    const double feedback = static_cast<double>(byteFraction(current_[chorusFeedback]));
    const double rate = static_cast<double>(
        static_cast<float>(static_cast<double>(byteFraction(current_[chorusRate])) / 44100.0 * 10.0));
    const double rightOffset = static_cast<double>(static_cast<float>(
        static_cast<double>(static_cast<int>(current_[chorusPhase]) - 1) / 255.0 * kPiSingle * 0.5));
    // The device has lines for six voices; a larger count uses those six.
    const int voices = std::min<int>(current_[chorusVoices], kMaxVoices);

    const int samples = 2 * frames;
    for (int i = 0; i < samples; ++i) {
        const int channel = i & 1;
        const double x = static_cast<double>(buffer[i]);
        const double dry = x * dryLevel;
        float sum = 0.0f;
        for (int k = 0; k < voices; ++k) {
            Line& line = lines_[static_cast<size_t>(2 * k + channel)];
            // A base delay below 0 (column 2 too small for the voice count)
            // is held at 0: that voice reads the frame written just before.
            const float base = std::max(
                static_cast<float>((delayLevel - static_cast<double>(k) / 100.0) * kDelayFrames), 0.0f);
            const float depth = static_cast<float>(static_cast<double>(base) * depthLevel);

            line.phase = line.phase + rate;
            const double s = math::sineD(line.phase + (channel == 1 ? rightOffset : 0.0));

            const float delay = static_cast<float>(static_cast<double>(depth) * s + 1.0 + static_cast<double>(base));
            const int64_t whole = static_cast<int64_t>(math::floorD(static_cast<double>(delay)));
            const float fraction = static_cast<float>(static_cast<double>(delay) - static_cast<double>(whole));

            // The weight goes to the newer neighbour (written whole - 1 frames ago).
            const double older = static_cast<double>(line.samples[static_cast<size_t>(wrapIndex(line.write - whole))]);
            const double newer = static_cast<double>(line.samples[static_cast<size_t>(wrapIndex(line.write - whole + 1))]);
            const double tap = older + (newer - older) * static_cast<double>(fraction);
            const float y = static_cast<float>(tap * wetLevel + dry);

            line.samples[static_cast<size_t>(line.write)] = static_cast<float>(static_cast<double>(y) * feedback + x);
            line.write = (line.write + 1) % kLineLength;
            sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(y));
        }
        buffer[i] = sum;
    }
    return true;
}

std::unique_ptr<Device> makeMultiChorus(const DeviceContext& /*context*/, int rows, const uint8_t* body, int /*channels*/) {
    return std::make_unique<MultiChorus>(rows, body);
}

} // namespace velmora
