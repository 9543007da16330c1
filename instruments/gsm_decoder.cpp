#include "instruments/gsm_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace velmora {

namespace {

// The codec is defined on 16-bit words with saturating operations; every
// step below is one of these, in the standard order, so that the rounding of
// each intermediate is the defined one. Right shifts of negative values are
// arithmetic on every compiler the project supports; left shifts are written
// as multiplications, which are defined for negative values.

int16_t saturate(int32_t value) { return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX)); }

int16_t add(int16_t a, int16_t b) { return saturate(int32_t{a} + b); }
int16_t sub(int16_t a, int16_t b) { return saturate(int32_t{a} - b); }

// (a * b) / 32768, rounded; -1 × -1 saturates.
int16_t multRound(int16_t a, int16_t b) {
    if (a == INT16_MIN && b == INT16_MIN) return INT16_MAX;
    return static_cast<int16_t>((int32_t{a} * b + 16384) >> 15);
}

// Inverse quantization of the block maximum, by the normalised mantissa.
constexpr int16_t kMantissaFactor[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
// Long-term predictor gains.
constexpr int16_t kLongTermGain[4] = {3277, 11469, 21299, 32767};
// Offset, bias and inverse slope of each log-area ratio's quantizer.
constexpr int16_t kLarOffset[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int16_t kLarBias[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int16_t kLarInverseSlope[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
constexpr int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};
constexpr int16_t kDeemphasis = 28180;

// The 13 pulses of a subframe, scaled back by the block maximum.
std::array<int16_t, kGsmPulsesPerSubframe> dequantizePulses(const GsmFrameCodes::Subframe& sub) {
    // Exponent and mantissa of the block maximum; the mantissa normalised to 8..15.
    int16_t exponent = 0;
    if (sub.blockMaximum > 15) exponent = static_cast<int16_t>((sub.blockMaximum >> 3) - 1);
    int16_t mantissa = static_cast<int16_t>(sub.blockMaximum - exponent * 8);
    if (mantissa == 0) {
        exponent = -4;
        mantissa = 15;
    } else {
        while (mantissa <= 7) {
            mantissa = static_cast<int16_t>(mantissa * 2 + 1);
            --exponent;
        }
    }
    const int16_t factor = kMantissaFactor[mantissa - 8];
    const int shift = 6 - exponent; // 0 .. 10
    const int16_t rounding = shift > 0 ? static_cast<int16_t>(1 << (shift - 1)) : int16_t{0};

    std::array<int16_t, kGsmPulsesPerSubframe> pulses = {};
    for (int i = 0; i < kGsmPulsesPerSubframe; ++i) {
        // 3-bit code to an odd level -7 .. 7, in the top bits of a word.
        const auto level = static_cast<int16_t>((sub.pulses[i] * 2 - 7) * 4096);
        const int16_t scaled = add(multRound(factor, level), rounding);
        pulses[i] = static_cast<int16_t>(scaled >> shift);
    }
    return pulses;
}

// Decoded log-area ratios of a frame.
std::array<int16_t, 8> decodeLogAreaRatios(const std::array<uint8_t, 8>& codes) {
    std::array<int16_t, 8> ratios = {};
    for (int i = 0; i < 8; ++i) {
        int16_t value = static_cast<int16_t>(add(codes[i], kLarOffset[i]) * 1024);
        value = sub(value, static_cast<int16_t>(kLarBias[i] * 2));
        value = multRound(kLarInverseSlope[i], value);
        ratios[i] = add(value, value);
    }
    return ratios;
}

// Reflection coefficients from interpolated log-area ratios.
std::array<int16_t, 8> reflectionCoefficients(const std::array<int16_t, 8>& ratios) {
    std::array<int16_t, 8> coefficients = {};
    for (int i = 0; i < 8; ++i) {
        // |-32768| saturates like every other operation.
        const auto magnitude = static_cast<int16_t>(std::min(std::abs(int32_t{ratios[i]}), int32_t{INT16_MAX}));
        int16_t value = 0;
        if (magnitude < 11059)
            value = static_cast<int16_t>(magnitude * 2);
        else if (magnitude < 20070)
            value = static_cast<int16_t>(magnitude + 11059);
        else
            value = add(static_cast<int16_t>(magnitude >> 2), 26112);
        coefficients[i] = ratios[i] < 0 ? static_cast<int16_t>(-value) : value;
    }
    return coefficients;
}

// Runs the lattice synthesis filter over samples [begin, end) in place.
void latticeSynthesis(GsmDecoderState& state, const std::array<int16_t, 8>& coefficients, int16_t* samples, int begin,
                      int end) {
    std::array<int16_t, 9>& v = state.latticeState;
    for (int k = begin; k < end; ++k) {
        int16_t value = samples[k];
        for (int i = 8; i >= 1; --i) {
            value = sub(value, multRound(coefficients[i - 1], v[i - 1]));
            v[i] = add(v[i - 1], multRound(coefficients[i - 1], value));
        }
        v[0] = value;
        samples[k] = value;
    }
}

// The short-term filter of a frame: its coefficients move from the last
// frame's to this frame's over the first 40 samples, in three steps.
void shortTermSynthesis(GsmDecoderState& state, const std::array<int16_t, 8>& ratios, int16_t* samples) {
    const std::array<int16_t, 8>& last = state.lastLogAreaRatios;
    std::array<int16_t, 8> mixed = {};

    for (int i = 0; i < 8; ++i)
        mixed[i] = add(add(static_cast<int16_t>(last[i] >> 2), static_cast<int16_t>(ratios[i] >> 2)),
                       static_cast<int16_t>(last[i] >> 1));
    latticeSynthesis(state, reflectionCoefficients(mixed), samples, 0, 13);

    for (int i = 0; i < 8; ++i)
        mixed[i] = add(static_cast<int16_t>(last[i] >> 1), static_cast<int16_t>(ratios[i] >> 1));
    latticeSynthesis(state, reflectionCoefficients(mixed), samples, 13, 27);

    for (int i = 0; i < 8; ++i)
        mixed[i] = add(add(static_cast<int16_t>(last[i] >> 2), static_cast<int16_t>(ratios[i] >> 2)),
                       static_cast<int16_t>(ratios[i] >> 1));
    latticeSynthesis(state, reflectionCoefficients(mixed), samples, 27, 40);

    latticeSynthesis(state, reflectionCoefficients(ratios), samples, 40, kGsmFrameSamples);
    state.lastLogAreaRatios = ratios;
}

// Reads fields of a bit stream from the least significant bit of each byte on.
class LsbFirstBits {
public:
    LsbFirstBits(const uint8_t* bytes, int bit) : bytes_(bytes), bit_(bit) {}
    uint8_t take(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++bit_) value |= ((bytes_[bit_ >> 3] >> (bit_ & 7)) & 1u) << i;
        return static_cast<uint8_t>(value);
    }

private:
    const uint8_t* bytes_ = nullptr;
    int bit_ = 0;
};

GsmFrameCodes readFrame(LsbFirstBits& bits) {
    GsmFrameCodes codes;
    for (int i = 0; i < 8; ++i) codes.logAreaRatios[i] = bits.take(kLarBits[i]);
    for (GsmFrameCodes::Subframe& sub : codes.subframes) {
        sub.lag = bits.take(7);
        sub.gain = bits.take(2);
        sub.grid = bits.take(2);
        sub.blockMaximum = bits.take(6);
        for (uint8_t& pulse : sub.pulses) pulse = bits.take(3);
    }
    return codes;
}

} // namespace

std::array<GsmFrameCodes, 2> unpackGsmWav49Block(const uint8_t* block) {
    // Two frames of 260 bits: the second starts in the middle of byte 32.
    LsbFirstBits bits(block, 0);
    std::array<GsmFrameCodes, 2> frames = {};
    frames[0] = readFrame(bits);
    frames[1] = readFrame(bits);
    return frames;
}

void decodeGsmFrame(GsmDecoderState& state, const GsmFrameCodes& codes, int16_t* samples) {
    // Long-term synthesis, subframe by subframe, on the excitation of the
    // regular pulses; its output is the residual the short-term filter runs on.
    for (int s = 0; s < 4; ++s) {
        const GsmFrameCodes::Subframe& sub = codes.subframes[s];
        const std::array<int16_t, kGsmPulsesPerSubframe> pulses = dequantizePulses(sub);
        std::array<int16_t, kGsmSubframeSamples> excitation = {};
        for (int i = 0; i < kGsmPulsesPerSubframe; ++i) excitation[sub.grid + 3 * i] = pulses[i];

        const int16_t lag = (sub.lag < 40 || sub.lag > 120) ? state.lastLag : static_cast<int16_t>(sub.lag);
        state.lastLag = lag;
        const int16_t gain = kLongTermGain[sub.gain];
        // The history followed by the subframe being made.
        std::array<int16_t, 120 + kGsmSubframeSamples> residual = {};
        std::copy(state.residualHistory.begin(), state.residualHistory.end(), residual.begin());
        for (int k = 0; k < kGsmSubframeSamples; ++k)
            residual[120 + k] = add(excitation[k], multRound(gain, residual[120 + k - lag]));
        std::copy(residual.begin() + kGsmSubframeSamples, residual.end(), state.residualHistory.begin());
        std::copy(residual.begin() + 120, residual.end(), samples + s * kGsmSubframeSamples);
    }

    shortTermSynthesis(state, decodeLogAreaRatios(codes.logAreaRatios), samples);

    // De-emphasis, then back to the full 16-bit scale with the low 3 bits cleared.
    for (int k = 0; k < kGsmFrameSamples; ++k) {
        state.deemphasis = add(samples[k], multRound(state.deemphasis, kDeemphasis));
        samples[k] = static_cast<int16_t>(add(state.deemphasis, state.deemphasis) & ~7);
    }
}

void decodeGsmWav49Block(GsmDecoderState& state, const uint8_t* block, int16_t* samples) {
    const std::array<GsmFrameCodes, 2> frames = unpackGsmWav49Block(block);
    decodeGsmFrame(state, frames[0], samples);
    decodeGsmFrame(state, frames[1], samples + kGsmFrameSamples);
}

} // namespace velmora
