/*
 * Produces one sample of a band-limited falling sawtooth per step call. Phase advances by inc and
 * wraps past 1, and only then (or while inc is still zero) is the new increment read. Integrator
 * state lives in vPrev and yPrev.
 */
#include "synth/band_limited_saw.h"

#include "synth/fast_trig.h"

namespace velmora {

float BandLimitedSaw::step(double increment) {
    bool recompute = false;
    // Subtracting 1 instead of resetting to 0 keeps the overshoot, so the period length stays
    // exact on average.
    if (phase >= 1.0f) {
        phase = static_cast<float>(static_cast<double>(phase) - 1.0);
        recompute = true;
    } else if (inc == 0.0f) {
        recompute = true;
    }
    if (recompute) {
        inc = static_cast<float>(increment);
        period = static_cast<float>(1.0 / static_cast<double>(inc));
        const float h = static_cast<float>(static_cast<double>(period) * 0.5);
        // For increment 0.01: period 100, h 50, harmonics floor(50)+1 = 51.
        harmonics = static_cast<float>(static_cast<double>(math::floorF(h)) + 1.0);
        const float inverseH = static_cast<float>(1.0 / static_cast<double>(h));
        // k^h equals base, so the harmonic amplitudes fall to base at h.
        k = math::powerF(base, inverseH);
        kM = math::powerF(k, harmonics);
    }
    const float x = static_cast<float>(static_cast<double>(phase) * 6.2831854820251465);
    const float y = static_cast<float>(static_cast<double>(harmonics) * static_cast<double>(x));
    const float cx = math::cosineFloat(x);
    const float z = static_cast<float>(static_cast<double>(y) - static_cast<double>(x));
    const double kd = k, kMd = kM;
    const float n =
        static_cast<float>((1.0 - kMd * static_cast<double>(math::cosineFloat(y))) -
                           kd * (static_cast<double>(cx) - kMd * static_cast<double>(math::cosineFloat(z))));
    phase = static_cast<float>(static_cast<double>(phase) + static_cast<double>(inc));
    const float d = static_cast<float>(((kd - 2.0 * static_cast<double>(cx)) * kd + 1.0) * static_cast<double>(period));
    // Subtracting inc cancels the series' mean, so the integrator does not drift.
    const float v = static_cast<float>(static_cast<double>(n) / static_cast<double>(d) - static_cast<double>(inc));
    // Trapezoidal step: g times the sum of the current and previous inputs, minus c times the
    // previous output.
    const float out =
        static_cast<float>((static_cast<double>(vPrev) + static_cast<double>(v)) * static_cast<double>(g) -
                           static_cast<double>(c) * static_cast<double>(yPrev));
    vPrev = v;
    yPrev = out;
    return out;
}

} // namespace velmora
