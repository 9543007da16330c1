#pragma once
// A GSM 06.10 full-rate decoder in the standard's 16-bit integer arithmetic,
// for the block packing of WAV files with format tag 49: 65-byte blocks that
// hold two 260-bit frames, bits taken from the least significant end of each
// byte. No dependencies; the same bits on every platform.
#include <array>
#include <cstdint>

namespace velmora {

constexpr int kGsmFrameSamples = 160;
constexpr int kGsmSubframeSamples = 40;
constexpr int kGsmPulsesPerSubframe = 13;
constexpr int kGsmWav49BlockBytes = 65;
constexpr int kGsmWav49BlockSamples = 2 * kGsmFrameSamples;

// The codes one 20 ms frame carries, as transmitted (unsigned fields).
struct GsmFrameCodes {
    struct Subframe {
        uint8_t lag = 0; // long-term predictor lag, 7 bits
        uint8_t gain = 0; // long-term predictor gain, 2 bits
        uint8_t grid = 0; // position of the regular pulse grid, 2 bits
        uint8_t blockMaximum = 0; // block amplitude, 6 bits
        std::array<uint8_t, kGsmPulsesPerSubframe> pulses = {}; // 3 bits each
    };
    // Log-area ratios of the short-term filter: 6, 6, 5, 5, 4, 4, 3, 3 bits.
    std::array<uint8_t, 8> logAreaRatios = {};
    std::array<Subframe, 4> subframes = {};
};

// What the decoder carries from frame to frame. A stream starts from the
// default state; a decoded stream depends on every frame before it.
struct GsmDecoderState {
    // The reconstructed residual of the last 120 samples, oldest first: the
    // reach of the long-term predictor.
    std::array<int16_t, 120> residualHistory = {};
    // The last valid lag, used again when a subframe's lag is out of range.
    int16_t lastLag = 40;
    std::array<int16_t, 8> lastLogAreaRatios = {};
    std::array<int16_t, 9> latticeState = {};
    int16_t deemphasis = 0;
};

// Reads the two frames of a 65-byte block.
std::array<GsmFrameCodes, 2> unpackGsmWav49Block(const uint8_t* block);

// Decodes one frame into 160 samples.
void decodeGsmFrame(GsmDecoderState& state, const GsmFrameCodes& codes, int16_t* samples);

// Decodes a 65-byte block into 320 samples. Every bit pattern is a valid
// block, so this cannot fail.
void decodeGsmWav49Block(GsmDecoderState& state, const uint8_t* block, int16_t* samples);

} // namespace velmora
