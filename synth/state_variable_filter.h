#pragma once
// Resonant state-variable filter shared by the filter effects and the poly synth.
#include <cstdint>
#include <cstring>

#include "synth/fast_trig.h"
#include "synth/scalar_math.h"

namespace velmora {

struct StateVariableFilter {
    float f = 0.0f; // frequency coefficient
    float q = 0.0f; // damping coefficient
    float low = 0.0f;
    float high = 0.0f;
    float band = 0.0f;
    float notch = 0.0f;
    float unity = 1.0f;

    void reset() {
        low = 0.0f;
        high = 0.0f;
        band = 0.0f;
    }

    void setCoefficients(float cutoff, float resonance) {
        const float t = static_cast<float>(static_cast<double>(cutoff) * static_cast<double>(3.5618966649e-05f));
        f = static_cast<float>(static_cast<double>(math::sineFloat(t)) + math::kAntiDenormal);
        const float oneMinus = static_cast<float>(1.0 - static_cast<double>(resonance));
        q = static_cast<float>(static_cast<double>(oneMinus) + math::kAntiDenormal);
    }

    // Output 0 passes the input untouched; 1 low, 2 high, 3 band, 4 notch, 5 unity.
    float process(float input, int output) {
        if (output == 0) return input;
        const double fd = f, qd = q;
        low = static_cast<float>(static_cast<double>(static_cast<float>(low + fd * band)) + math::kAntiDenormal);
        const float x = static_cast<float>(static_cast<double>(input) + math::kAntiDenormal);
        const float highRaw = static_cast<float>(qd * x - static_cast<double>(low) - qd * band);
        high = static_cast<float>(static_cast<double>(highRaw) + math::kAntiDenormal);
        const float bandRaw = static_cast<float>(fd * high + static_cast<double>(band));
        band = static_cast<float>(static_cast<double>(bandRaw) + math::kAntiDenormal);
        const float notchRaw = static_cast<float>(static_cast<double>(high) + static_cast<double>(low));
        notch = static_cast<float>(static_cast<double>(notchRaw) + math::kAntiDenormal);
        switch (output) {
        case 1: return low;
        case 2: return high;
        case 3: return band;
        case 4: return notch;
        default: return unity;
        }
    }
};

// Whether process() left everything it writes as it was, compared bit for bit
// (so 0.0 and -0.0 differ and a NaN matches its own bits). The coefficients
// and `unity` are not compared: process() never writes them.
inline bool sameState(const StateVariableFilter& a, const StateVariableFilter& b) {
    uint32_t x[4] = {}, y[4] = {};
    std::memcpy(&x[0], &a.low, sizeof(float));
    std::memcpy(&x[1], &a.high, sizeof(float));
    std::memcpy(&x[2], &a.band, sizeof(float));
    std::memcpy(&x[3], &a.notch, sizeof(float));
    std::memcpy(&y[0], &b.low, sizeof(float));
    std::memcpy(&y[1], &b.high, sizeof(float));
    std::memcpy(&y[2], &b.band, sizeof(float));
    std::memcpy(&y[3], &b.notch, sizeof(float));
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

// The bits of one interleaved stereo frame, for exact comparison.
inline uint64_t frameBits(const float* frame) {
    uint64_t bits = 0;
    std::memcpy(&bits, frame, sizeof(bits));
    return bits;
}

// Runs a filter over interleaved stereo frames, skipping what a fixed point
// makes known. `step(frame, repeated)` filters one frame in place; when
// `repeated` (the frame's input bits are the previous frame's) it returns
// whether the filter state came out exactly as it went in. Such a frame's
// output then follows from every later frame with the same input bits, so it
// is copied to them until an input differs.
template <typename Step>
void filterFramesSettling(float* buffer, int frames, Step step) {
    uint64_t previousInput = 0;
    bool havePrevious = false;
    int i = 0;
    while (i < frames) {
        float* frame = buffer + 2 * static_cast<size_t>(i);
        const uint64_t input = frameBits(frame);
        const bool repeated = havePrevious && input == previousInput;
        const bool settled = step(frame, repeated);
        ++i;
        if (repeated && settled) {
            const uint64_t output = frameBits(frame);
            for (; i < frames; ++i) {
                float* next = buffer + 2 * static_cast<size_t>(i);
                if (frameBits(next) != input) break;
                std::memcpy(next, &output, sizeof(output));
            }
        }
        previousInput = input;
        havePrevious = true;
    }
}

} // namespace velmora
