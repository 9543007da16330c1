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
    for (int i = 0; i < frames; ++i) {
        const int mode = current_[col::filterMode];
        float* frame = buffer + 2 * static_cast<size_t>(i);
        frame[0] = left_.process(frame[0], mode);
        frame[1] = right_.process(frame[1], mode);
    }
    return true;
}

std::unique_ptr<Device> makeStereoFilter(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                         int /*channels*/) {
    return std::make_unique<StereoFilter>(rows, body);
}

} // namespace velmora
