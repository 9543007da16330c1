#pragma once
// Band-limited falling sawtooth: a closed-form cosine series, its constant term
// removed, through a leaky trapezoidal integrator. A new frequency is taken
// only at the start of a period.
#include "synth/scalar_math.h"

namespace velmora {

struct BandLimitedSaw {
    float phase = 0.0f;
    float base = 0.5f;
    float inc = 0.0f;
    float period = 0.0f;
    float harmonics = 0.0f;
    float k = 0.0f;
    float kM = 0.0f;
    float vPrev = 0.0f;
    float yPrev = 0.0f;
    float c = integratorFeedback();
    float g = 0.5f;

    static float integratorFeedback() {
        const float a = math::arctangentF(0.000314159261f);
        return static_cast<float>((static_cast<double>(a) - 1.0) / (static_cast<double>(a) + 1.0));
    }

    float step(double increment);
};

} // namespace velmora
