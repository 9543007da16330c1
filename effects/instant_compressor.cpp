#include "effects/instant_compressor.h"

#include <memory>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {
namespace col = column::compressor;
} // namespace

InstantCompressor::InstantCompressor(int rows, const uint8_t* body) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
}

void InstantCompressor::onRow() {
    if (const uint8_t* row = rows_.next()) latchColumns(row, current_.data(), kColumns);
}

bool InstantCompressor::render(float* buffer, int frames, float gain) {
    const float threshold = static_cast<float>(byteUnit(current_[col::compThreshold]));
    const float makeUp = static_cast<float>(byteUnit(current_[col::compGain]) * 20.0);
    // Ratio 0 never occurs in a valid song and would divide by zero; it acts
    // as ratio 1 (no compression above the threshold).
    const double ratio = current_[col::compRatio] == 0 ? 1.0 : static_cast<double>(current_[col::compRatio]);
    const size_t samples = 2 * static_cast<size_t>(frames);
    // The mix pass always passes 1.0. A zero gain would divide by zero and
    // could leave NaNs for every later device; it silences the block instead.
    if (gain == 0.0f) {
        for (size_t i = 0; i < samples; ++i) buffer[i] = 0.0f;
        return true;
    }
    for (size_t i = 0; i < samples; ++i) {
        const float v = static_cast<float>(static_cast<double>(buffer[i]) / static_cast<double>(gain));
        float a = math::absoluteF(v);
        if (a > threshold) {
            a = static_cast<float>(static_cast<double>(threshold) +
                                   (static_cast<double>(a) - static_cast<double>(threshold)) / ratio);
        }
        const double sign = v < 0.0f ? -1.0 : 1.0;
        const float shaped = static_cast<float>(static_cast<double>(a) * static_cast<double>(makeUp) * sign);
        buffer[i] = static_cast<float>(static_cast<double>(shaped) * static_cast<double>(gain));
    }
    return true;
}

std::unique_ptr<Device> makeInstantCompressor(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                              int /*channels*/) {
    return std::make_unique<InstantCompressor>(rows, body);
}

} // namespace velmora
