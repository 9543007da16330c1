#pragma once
// Kind 19: a row command switches the effect into gate, repeat, crush or
// stretch mode (anything else bypasses); the modes rewrite the buffer in
// place. Repeat and stretch record the input from the command on.
#include <cstdint>
#include <vector>

#include "synth/device.h"

namespace velmora {

class Stutter final : public Device {
public:
    // Columns: column::stutter in format/device_kinds.h.
    static constexpr int kColumns = column::stutter::stutterStretchSegment + 1;
    static constexpr int kCaptureFrames = 3 * kSampleRate;
    static constexpr int kRepeatRecordFrames = kSampleRate;
    static constexpr int kStretchRecordFrames = 2 * kSampleRate;
    static constexpr int kCrossFadeFrames = 64;
    static constexpr int32_t kNoCommand = 255;

    enum Mode : uint8_t { bypass = 0, gate = 1, repeat = 2, crush = 3, stretch = 4 };

    // `body` holds `rows` x kColumns bytes, column-major.
    Stutter(int rows, const uint8_t* body);

    // Column 0 becomes the pending command; columns 1..7 latch.
    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

private:
    void renderGate(float* buffer, int frames);
    void renderRepeat(float* buffer, int frames);
    void renderCrush(float* buffer, int frames, float gain);
    void renderStretch(float* buffer, int frames);

    // A captured frame, or silence past the end of the capture buffer.
    float captured(int64_t frame, int side) const;

    RowCursor rows_ = {};
    int32_t pending_ = kNoCommand;
    uint32_t t_ = 0; // frames processed since the last command
    std::vector<float> capture_ = std::vector<float>(2 * static_cast<size_t>(kCaptureFrames), 0.0f);
    float readA_ = 0.0f;
    float readB_ = 0.0f;
    float segmentStart_ = 0.0f;
    int32_t crossFade_ = 0;
    float heldLeft_ = 0.0f;
    float heldRight_ = 0.0f;
    uint8_t mode_ = bypass;
    // Index = column; column 0 is the pending command instead.
    uint8_t current_[kColumns] = {KEEP, 1, 1, 0, 0, 0, 0, 0};
};

} // namespace velmora
