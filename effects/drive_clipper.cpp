#include "effects/drive_clipper.h"

#include <memory>

#include "engine/device_factory.h"

namespace velmora {

namespace {
namespace col = column::clip;
} // namespace

DriveClipper::DriveClipper(int rows, const uint8_t* body) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
}

void DriveClipper::onRow() {
    if (const uint8_t* row = rows_.next()) latchColumns(row, current_.data(), kColumns);
}

bool DriveClipper::render(float* buffer, int frames, float gain) {
    const float drive = static_cast<float>(static_cast<double>(current_[col::clipDrive]) / 25.5 + 1.0);
    const float level = static_cast<float>(byteUnit(current_[col::clipLevel]));
    const size_t samples = 2 * static_cast<size_t>(frames);
    // The mix pass always passes 1.0. A zero gain would divide by zero and
    // could leave NaNs for every later device; it silences the block instead.
    if (gain == 0.0f) {
        for (size_t i = 0; i < samples; ++i) buffer[i] = 0.0f;
        return true;
    }
    for (size_t i = 0; i < samples; ++i) {
        float x = static_cast<float>(static_cast<double>(buffer[i]) / static_cast<double>(gain));
        x = static_cast<float>(static_cast<double>(x) * static_cast<double>(drive));
        if (x > level) {
            x = level;
        } else if (x < -level) {
            x = -level;
        }
        buffer[i] = static_cast<float>(static_cast<double>(x) * static_cast<double>(gain));
    }
    return true;
}

std::unique_ptr<Device> makeDriveClipper(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                         int /*channels*/) {
    return std::make_unique<DriveClipper>(rows, body);
}

} // namespace velmora
