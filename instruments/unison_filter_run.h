#pragma once
// The unison voice's filter coefficients for a run of frames. The cutoff
// moves every sample, so the coefficients are computed per sample; doing a
// run of them at once lets one vector operation serve several frames, one
// frame per lane. Three versions give the same bits: the plain scalar one
// (the reference, and what other processors and portable builds run), one
// with SSE2 (two doubles or four floats per operation) and one with AVX2
// (four doubles), chosen at run time where the processor has it. Each lane
// performs the scalar operations in the scalar order; a frame whose fast
// sine or cosine cannot be rounded safely takes the exact functions, as the
// scalar version does.
#include "synth/fast_trig.h"
#include "synth/kernels.h"
#include "format/units.h"

namespace velmora::unison {

// Frames per run: the voice computes coefficients this many frames ahead.
constexpr int kRunFrames = 64;

// Direct-form-I coefficients, already divided by a0.
struct Coefficients {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Modes 1..6: low-pass, high-pass, band-pass (peak gain Q), band-pass
// (0 dB), notch, all-pass; other modes give all-zero coefficients.
inline Coefficients coefficientsFor(int mode, double cutoff, float q) {
    const float w0 = static_cast<float>(static_cast<double>(6.2831855f) * cutoff / static_cast<double>(kSampleRate));
    float sn = 0.0f;
    float cs = 0.0f;
    math::sineCosineFloat(w0, &sn, &cs);
    const float alpha = static_cast<float>(static_cast<double>(sn) / (2.0 * static_cast<double>(q)));
    const double snD = static_cast<double>(sn);
    const double csD = static_cast<double>(cs);
    const double alphaD = static_cast<double>(alpha);

    const double a0 = 1.0 + alphaD;
    const double na1 = -2.0 * csD;
    const double na2 = 1.0 - alphaD;
    double nb0 = 0.0, nb1 = 0.0, nb2 = 0.0;
    switch (mode) {
    case 1:
        nb0 = (1.0 - csD) / 2.0;
        nb1 = 1.0 - csD;
        nb2 = (1.0 - csD) / 2.0;
        break;
    case 2:
        nb0 = (1.0 + csD) / 2.0;
        nb1 = -(1.0 + csD);
        nb2 = (1.0 + csD) / 2.0;
        break;
    case 3:
        // -(x / 2), not (-x) / 2: the same value, but Clang may compute the
        // latter as x / -2, which gives a NaN x the other sign than the
        // vector lanes do.
        nb0 = snD / 2.0;
        nb1 = 0.0;
        nb2 = -nb0;
        break;
    case 4:
        nb0 = alphaD;
        nb1 = 0.0;
        nb2 = -alphaD;
        break;
    case 5:
        nb0 = 1.0;
        nb1 = -2.0 * csD;
        nb2 = 1.0;
        break;
    case 6:
        nb0 = 1.0 - alphaD;
        nb1 = -2.0 * csD;
        nb2 = 1.0 + alphaD;
        break;
    default: break;
    }
    Coefficients out;
    out.b0 = static_cast<float>(nb0 / a0);
    out.b1 = static_cast<float>(nb1 / a0);
    out.b2 = static_cast<float>(nb2 / a0);
    out.a1 = static_cast<float>(na1 / a0);
    out.a2 = static_cast<float>(na2 / a0);
    return out;
}

// One run's coefficients, one entry per frame.
struct CoefficientRun {
    float b0[kRunFrames] = {};
    float b1[kRunFrames] = {};
    float b2[kRunFrames] = {};
    float a1[kRunFrames] = {};
    float a2[kRunFrames] = {};
};

// out[j] = coefficientsFor(mode, cutoff[j], q) for j < frames <= kRunFrames.
void runCoefficientsScalar(int mode, float q, const double* cutoff, int frames, CoefficientRun& out);
#if VELMORA_HAS_SSE2_KERNELS
void runCoefficientsSse2(int mode, float q, const double* cutoff, int frames, CoefficientRun& out);
#endif
#if VELMORA_HAS_AVX2_KERNELS
// Only where math::processorHasAvx2().
void runCoefficientsAvx2(int mode, float q, const double* cutoff, int frames, CoefficientRun& out);
#endif

// The fastest version this build and processor have.
void runCoefficients(int mode, float q, const double* cutoff, int frames, CoefficientRun& out);

} // namespace velmora::unison
