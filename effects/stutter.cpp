#include "effects/stutter.h"

#include <algorithm>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::stutter;

constexpr uint32_t kColumnUnit = 88; // gate half-period and repeat length per byte
constexpr uint32_t kSegmentUnit = 8; // stretch segment per byte
constexpr uint32_t kFadeFrames = 100; // gate fade-out and fade-in

void scaleFrame(float* frame, double gain) {
    frame[0] = static_cast<float>(static_cast<double>(frame[0]) * gain);
    frame[1] = static_cast<float>(static_cast<double>(frame[1]) * gain);
}

} // namespace

Stutter::Stutter(int rows, const uint8_t* body) : rows_{RowTable::fromColumnMajor(body, rows, kColumns), 0} {}

void Stutter::onRow() {
    const uint8_t* row = rows_.next();
    if (row == nullptr) return;
    if (row[col::stutterCommand] != KEEP) pending_ = row[col::stutterCommand];
    latchColumns(row + 1, current_ + 1, kColumns - 1);
}

float Stutter::captured(int64_t frame, int side) const {
    if (frame < 0 || frame >= kCaptureFrames) return 0.0f;
    return capture_[2 * static_cast<size_t>(frame) + static_cast<size_t>(side)];
}

bool Stutter::render(float* buffer, int frames, float gain) {
    if (pending_ != kNoCommand) {
        mode_ = static_cast<uint8_t>(pending_);
        segmentStart_ = 0.0f;
        t_ = 0;
        readA_ = 0.0f;
        readB_ = 0.0f;
        crossFade_ = 0;
        pending_ = kNoCommand;
    }
    switch (mode_) {
    case gate: renderGate(buffer, frames); break;
    case repeat: renderRepeat(buffer, frames); break;
    case crush: renderCrush(buffer, frames, gain); break;
    case stretch: renderStretch(buffer, frames); break;
    default: break; // bypass: untouched, the counter stands still
    }
    return true;
}

// Open for G frames, then closed for G frames with a 100-frame fade-out at
// its start and a fade-in over its last 99 frames.
// A half-period of 0 has no open or closed half: the buffer passes unchanged.
void Stutter::renderGate(float* buffer, int frames) {
    const uint32_t half = current_[col::stutterGateHalfPeriod] * kColumnUnit;
    for (int j = 0; j < frames; ++j, ++t_) {
        if (half == 0) continue;
        const uint32_t r = t_ % (2 * half);
        float* frame = buffer + 2 * j;
        if (r < half) continue;
        const uint32_t d = r - half;
        if (d < kFadeFrames) {
            scaleFrame(frame, static_cast<double>(kFadeFrames - d) / 100.0);
            continue;
        }
        const uint32_t e = 2 * half - r;
        if (e < kFadeFrames) {
            scaleFrame(frame, static_cast<double>(kFadeFrames - e) / 100.0);
            continue;
        }
        frame[0] = 0.0f;
        frame[1] = 0.0f;
    }
}

// Records the first second after the command and plays its first L frames
// in a loop, forward or ping-pong. A length of 0 or a direction other than
// 0 and 1 passes the buffer unchanged (recording goes on).
void Stutter::renderRepeat(float* buffer, int frames) {
    const uint32_t length = current_[col::stutterRepeatLength] * kColumnUnit;
    const uint8_t direction = current_[col::stutterRepeatDirection];
    for (int j = 0; j < frames; ++j, ++t_) {
        float* frame = buffer + 2 * j;
        if (t_ < static_cast<uint32_t>(kRepeatRecordFrames)) {
            capture_[2 * static_cast<size_t>(t_)] = frame[0];
            capture_[2 * static_cast<size_t>(t_) + 1] = frame[1];
        }
        if (length == 0 || direction > 1) continue;
        const uint32_t within = t_ % length;
        uint32_t source = within;
        if (direction == 1 && t_ % (2 * length) >= length) source = length - within;
        frame[0] = capture_[2 * static_cast<size_t>(source)];
        frame[1] = capture_[2 * static_cast<size_t>(source) + 1];
    }
}

// Sample and hold every H frames, each held value quantised to a step of
// 2^column4 / 65536. Exponents above 30 keep the same formula with a 64-bit
// step, which quantises every 32-bit value to 0. A hold of 0 passes the
// buffer unchanged.
void Stutter::renderCrush(float* buffer, int frames, float gain) {
    const uint32_t hold = current_[col::stutterCrushHold];
    const int64_t step = int64_t{1} << std::min<int>(current_[col::stutterCrushStepExponent], 32);
    const double g = static_cast<double>(gain);
    auto quantise = [&](float sample) {
        const double x = static_cast<double>(sample) / g;
        const int32_t q = math::truncateToInt32(x * 65536.0);
        const int64_t steps = static_cast<int64_t>(q) / step; // truncates toward zero
        return static_cast<float>(static_cast<double>(steps) * static_cast<double>(step) / 65536.0 * g);
    };
    for (int j = 0; j < frames; ++j, ++t_) {
        if (hold == 0) continue;
        float* frame = buffer + 2 * j;
        if (t_ % hold == 0) {
            heldLeft_ = quantise(frame[0]);
            heldRight_ = quantise(frame[1]);
        }
        frame[0] = heldLeft_;
        frame[1] = heldRight_;
    }
}

// Records two seconds and plays them back in segments of S frames, each
// starting at D (which advances column6 / 254 per frame) and cross-faded over
// 64 frames from the previous segment's continuation. A segment of 0 frames
// never starts one and passes the buffer unchanged.
void Stutter::renderStretch(float* buffer, int frames) {
    const uint32_t segment = current_[col::stutterStretchSegment] * kSegmentUnit;
    const double advance = static_cast<double>(current_[col::stutterStretchRate]) / 254.0;
    for (int j = 0; j < frames; ++j) {
        float* frame = buffer + 2 * j;
        if (t_ < static_cast<uint32_t>(kStretchRecordFrames)) {
            capture_[2 * static_cast<size_t>(t_)] = frame[0];
            capture_[2 * static_cast<size_t>(t_) + 1] = frame[1];
        }
        if (segment != 0) {
            if (t_ % segment == 0) {
                readB_ = readA_;
                crossFade_ = 0;
                readA_ = segmentStart_;
            }
            if (readA_ < static_cast<float>(kStretchRecordFrames)) {
                const double w = static_cast<double>(std::min(crossFade_, kCrossFadeFrames)) / 64.0;
                ++crossFade_;
                const int64_t a = math::truncateToInt(static_cast<double>(readA_));
                const int64_t b = math::truncateToInt(static_cast<double>(readB_));
                for (int side = 0; side < 2; ++side) {
                    frame[side] = static_cast<float>(static_cast<double>(captured(a, side)) * w +
                                                     static_cast<double>(captured(b, side)) * (1.0 - w));
                }
            } else {
                frame[0] = 0.0f;
                frame[1] = 0.0f;
            }
        }
        readA_ = static_cast<float>(static_cast<double>(readA_) + 1.0);
        readB_ = static_cast<float>(static_cast<double>(readB_) + 1.0);
        ++t_;
        segmentStart_ = static_cast<float>(static_cast<double>(segmentStart_) + advance);
    }
}

std::unique_ptr<Device> makeStutter(const DeviceContext& /*context*/, int rows, const uint8_t* body, int /*channels*/) {
    return std::make_unique<Stutter>(rows, body);
}

} // namespace velmora
