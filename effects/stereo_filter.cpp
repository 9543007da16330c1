#include "effects/stereo_filter.h"

#include <memory>

#include "engine/device_factory.h"

namespace velmora {

namespace {
namespace col = column::filter;
} // namespace

StereoFilter::StereoFilter(int rows, const uint8_t* body) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
}

void StereoFilter::onRow() {
    const uint8_t* row = rows_.next();
    if (!row) return;
    const uint64_t latched = latchColumns(row, current_.data(), kColumns);
    const uint64_t coefficientColumns = (uint64_t{1} << col::filterCutoff) | (uint64_t{1} << col::filterResonance);
    if ((latched & coefficientColumns) != 0) updateCoefficients();
}

void StereoFilter::updateCoefficients() {
    const float cutoff = static_cast<float>(static_cast<double>(current_[col::filterCutoff]) * kHertzPerCutoffStep);
    const float resonance = static_cast<float>(byteUnit(current_[col::filterResonance]));
    left_.setCoefficients(cutoff, resonance);
    // The right filter takes the left's coefficients; its state stays its own.
    right_.f = left_.f;
    right_.q = left_.q;
}

bool StereoFilter::render(float* buffer, int frames, float /*gain*/) {
    const int mode = current_[col::filterMode];
    // Output 0 passes the input and leaves both states alone.
    if (mode == 0) return true;
    // A frame that repeats the previous frame's input bits and leaves both
    // states exactly as they were is a fixed point: every following frame with
    // those input bits gives the same output, so it is copied instead.
    uint64_t previousInput = 0;
    bool havePrevious = false;
    int i = 0;
    while (i < frames) {
        float* frame = buffer + 2 * static_cast<size_t>(i);
        const uint64_t input = frameBits(frame);
        if (havePrevious && input == previousInput) {
            const StateVariableFilter leftBefore = left_;
            const StateVariableFilter rightBefore = right_;
            frame[0] = left_.process(frame[0], mode);
            frame[1] = right_.process(frame[1], mode);
            ++i;
            if (sameState(left_, leftBefore) && sameState(right_, rightBefore)) {
                const float left = frame[0];
                const float right = frame[1];
                for (; i < frames; ++i) {
                    float* next = buffer + 2 * static_cast<size_t>(i);
                    if (frameBits(next) != input) break;
                    next[0] = left;
                    next[1] = right;
                }
            }
        } else {
            frame[0] = left_.process(frame[0], mode);
            frame[1] = right_.process(frame[1], mode);
            ++i;
        }
        previousInput = input;
        havePrevious = true;
    }
    return true;
}

std::unique_ptr<Device> makeStereoFilter(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                         int /*channels*/) {
    return std::make_unique<StereoFilter>(rows, body);
}

} // namespace velmora
