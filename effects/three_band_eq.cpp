#include "effects/three_band_eq.h"

#include "engine/device_factory.h"

namespace velmora {

namespace {

namespace col = column::eq;

constexpr uint64_t bit(int column) { return uint64_t{1} << column; }

float resonanceOf(uint8_t byte) { return static_cast<float>(byteUnit(byte)); }
float fullRangeCutoffOf(uint8_t byte) { return static_cast<float>(byteUnit(byte) * static_cast<double>(kSampleRate)); }

// One stage: the level byte picks between fading towards the cut output
// (128 and below) and adding the boost output (above 128). The filter
// advances exactly once per sample either way.
struct Stage {
    uint8_t level = 0;
    double cutMix = 0.0; // level * 1/128, used when level <= 128
    float boost = 0.0f; // (level - 128) / 127 * 20, used when level > 128
    int cutOutput = 0;
    int boostOutput = 0;

    Stage(uint8_t levelByte, int cut, int boosted) : level(levelByte), cutOutput(cut), boostOutput(boosted) {
        cutMix = static_cast<double>(level) * 0.0078125;
        boost = static_cast<float>(static_cast<double>(level - 128) / 127.0 * 20.0);
    }

    float apply(StateVariableFilter& filter, float x) const {
        if (level <= 128) {
            const float u = filter.process(x, cutOutput);
            return static_cast<float>(static_cast<double>(u) +
                                      (static_cast<double>(x) - static_cast<double>(u)) * cutMix);
        }
        const float band = filter.process(x, boostOutput);
        return static_cast<float>(static_cast<double>(x) + static_cast<double>(band) * static_cast<double>(boost));
    }
};

} // namespace

ThreeBandEq::ThreeBandEq(int rows, const uint8_t* body) : rows_{RowTable::fromColumnMajor(body, rows, kColumns), 0} {
    low_.reset();
    mid_.reset();
    high_.reset();
}

void ThreeBandEq::onRow() {
    const uint8_t* row = rows_.next();
    if (row == nullptr) return;
    const uint64_t latched = latchColumns(row, current_, kColumns);
    // Each filter is recomputed only when one of its own two columns changed.
    if (latched & (bit(col::lowCutoff) | bit(col::lowResonance))) {
        const float cutoff = static_cast<float>(static_cast<double>(current_[col::lowCutoff]) * 2.0);
        low_.setCoefficients(cutoff, resonanceOf(current_[col::lowResonance]));
    }
    if (latched & (bit(col::midCutoff) | bit(col::midResonance))) {
        mid_.setCoefficients(fullRangeCutoffOf(current_[col::midCutoff]), resonanceOf(current_[col::midResonance]));
    }
    if (latched & (bit(col::highCutoff) | bit(col::highResonance))) {
        high_.setCoefficients(fullRangeCutoffOf(current_[col::highCutoff]), resonanceOf(current_[col::highResonance]));
    }
}

bool ThreeBandEq::render(float* buffer, int frames, float /*gain*/) {
    // Output numbers: 1 low-pass, 2 high-pass, 3 band-pass, 4 notch.
    const Stage lowStage(current_[col::lowLevel], 2, 1);
    const Stage midStage(current_[col::midLevel], 4, 3);
    const Stage highStage(current_[col::highLevel], 1, 2);
    auto equalise = [&](float* frame) {
        for (int c = 0; c < 2; ++c) {
            float x = frame[c];
            x = lowStage.apply(low_, x);
            x = midStage.apply(mid_, x);
            x = highStage.apply(high_, x);
            frame[c] = x;
        }
    };
    // Left and right share the filters, so a constant frame settles into a
    // cycle of one frame: when a frame repeats the previous frame's input bits
    // and leaves all three filters exactly as they were, every following
    // frame with those input bits gives the same output and is copied instead.
    filterFramesSettling(buffer, frames, [&](float* frame, bool repeated) {
        if (!repeated) {
            equalise(frame);
            return false;
        }
        const StateVariableFilter lowBefore = low_;
        const StateVariableFilter midBefore = mid_;
        const StateVariableFilter highBefore = high_;
        equalise(frame);
        return sameState(low_, lowBefore) && sameState(mid_, midBefore) && sameState(high_, highBefore);
    });
    return true;
}

std::unique_ptr<Device> makeThreeBandEq(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                        int /*channels*/) {
    return std::make_unique<ThreeBandEq>(rows, body);
}

} // namespace velmora
