#include "effects/stereo_delay.h"

#include <memory>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {
namespace col = column::delay;
} // namespace

StereoDelay::StereoDelay(int rows, const uint8_t* body) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
    for (Channel& channel : channels_) channel.line.assign(static_cast<size_t>(kLineLength), 0.0f);
}

void StereoDelay::onRow() {
    if (const uint8_t* row = rows_.next()) latchColumns(row, current_.data(), kColumns);
}

StereoDelay::Levels StereoDelay::levelsOf(uint8_t dry, uint8_t wet, int delay, uint8_t feedback) {
    Levels levels;
    levels.dry = byteUnit(dry);
    levels.wet = byteUnit(wet);
    levels.feedback = byteUnit(feedback);
    // Delay byte 0 never occurs in a valid song (a length of 0); it acts as
    // a one-sample line so the position stays inside the line.
    levels.length = delay == 0 ? 1 : delay * kSamplesPerDelayStep;
    return levels;
}

float StereoDelay::process(Channel& channel, float input, const Levels& levels) {
    const float epsilon = static_cast<float>(math::kAntiDenormal);
    const double x = static_cast<double>(input);
    const int32_t w = channel.position;
    const double d = static_cast<double>(channel.line[static_cast<size_t>(w)]);

    const float mixed = static_cast<float>(x * levels.dry + d * levels.wet);
    const float output = static_cast<float>(static_cast<double>(mixed) + static_cast<double>(epsilon));

    const float fedBack = static_cast<float>(x + d * levels.feedback);
    channel.line[static_cast<size_t>(w)] =
        static_cast<float>(static_cast<double>(fedBack) + static_cast<double>(epsilon));

    // The position is reduced modulo the current length only here, when it
    // advances (a shorter delay from a new row can leave it past the end).
    const int32_t next = w + 1;
    channel.position = next < levels.length ? next : next % levels.length;
    return output;
}

bool StereoDelay::render(float* buffer, int frames, float /*gain*/) {
    const Levels left =
        levelsOf(current_[col::dryLeft], current_[col::wetLeft], current_[col::delayLeft], current_[col::feedbackLeft]);
    const Levels right = levelsOf(current_[col::dryRight], current_[col::wetRight], current_[col::delayRight],
                                  current_[col::feedbackRight]);
    for (int i = 0; i < frames; ++i) {
        float* frame = buffer + 2 * static_cast<size_t>(i);
        frame[0] = process(channels_[0], frame[0], left);
        frame[1] = process(channels_[1], frame[1], right);
    }
    return true;
}

std::unique_ptr<Device> makeStereoDelay(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                        int /*channels*/) {
    return std::make_unique<StereoDelay>(rows, body);
}

} // namespace velmora
