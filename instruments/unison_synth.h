#pragma once
// Kind 20: the unison synthesizer. Every channel owns two voices; a voice sums
// three oscillators of up to 32 detuned copies each, shapes the sum with an
// amplitude envelope and filters it per side with a biquad whose cutoff moves
// with a second envelope and a free-running sine LFO.
#include <array>
#include <cstdint>
#include <vector>

#include "synth/device.h"
#include "synth/shared_tables.h"

namespace velmora {

class UnisonSynth;

// Attack, decay, sustain held for `holdLength` samples, then a release that
// ramps from the last level to 0. Starts released and finished.
struct HoldEnvelope {
    static constexpr int32_t kFinished = 2147483647;

    int32_t attackLength = 0;
    int32_t decayLength = 0;
    int32_t holdLength = 0;
    int32_t releaseLength = 0;
    float sustainLevel = 0.0f;
    float value = 0.0f; // last level computed before the release
    int32_t position = kFinished;
    bool released = true;

    float next();
    bool isFinished() const { return released && position > releaseLength; }
    void release();
    void restartHold();
    void start() {
        position = 0;
        released = false;
    }
};

// Direct-form-I biquad. Coefficients are already divided by a0.
struct Biquad {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;

    // Modes 1..6: low-pass, high-pass, band-pass (peak gain Q), band-pass
    // (0 dB), notch, all-pass.
    void setCoefficients(int mode, double cutoff, float q);
    float process(float x);
};

// Filters one sample: mode 0 (and any mode outside 1..6) passes the input.
float filterSample(Biquad& biquad, int mode, double cutoff, float q, float x);

// Oscillator shapes 0..5: silence, sine, saw, square, noise, triangle. The
// noise shape draws once from `random`; indices outside the table are silent.
double oscillatorShape(int shape, double phase, RandomGenerator& random);

class UnisonVoice {
public:
    static constexpr int kMaxCopies = 32;

    explicit UnisonVoice(UnisonSynth* owner);

    void updateFromRow();
    void noteOn(uint8_t note);
    void noteOff();
    // Adds into `buffer`; false when the block was skipped.
    bool render(float* buffer, int frames, float gain);

    // One sample of a legato slide: the increments move one step on.
    void stepGlide();
    // Phase increment (phase units per sample) of oscillator `osc` for `note`.
    float targetIncrement(int osc, uint8_t note) const;

    UnisonSynth* owner = nullptr;
    HoldEnvelope amplitudeEnvelope = {};
    HoldEnvelope filterEnvelope = {};
    double lfoPhase = 0.0; // radians
    double lfoIncrement = 0.0;
    float spread = 0.0f;
    int32_t unisonCount = 0;
    std::array<int32_t, 3> shapes = {};
    int32_t filterMode = 0;
    std::array<int32_t, 3> transposes = {};
    std::array<std::array<double, kMaxCopies>, 3> phases = {};
    std::array<float, 3> levels = {};
    float baseCutoff = 0.0f;
    float filterEnvelopeDepth = 0.0f;
    float filterQ = 0.0f;
    double detune = 0.0;
    std::array<float, 3> increments = {};
    std::array<double, 3> glideSteps = {};
    float lfoDepth = 0.0f;
    bool idle = true;
    int32_t glide = 0;
    int32_t glideCounter = 0;
    Biquad left = {};
    Biquad right = {};
};

class UnisonSynth : public Device {
public:
    // Columns: column::unison in format/device_kinds.h, then a note per channel.
    static constexpr int kFixedColumns = column::unison::unisonSpread + 1;

    UnisonSynth(SharedTables* shared, int rows, const uint8_t* body, int channels);
    UnisonSynth(const UnisonSynth&) = delete;
    UnisonSynth& operator=(const UnisonSynth&) = delete;

    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    // Only the noise shape draws, once per copy and sample.
    bool drawsWhileRendering() const override;

    SharedTables* shared = nullptr;
    RowCursor rowCursor = {};
    std::array<uint8_t, kFixedColumns> current = {};
    int channels = 0;
    std::vector<uint8_t> latchedNotes = {};
    std::vector<UnisonVoice> voices = {};
    std::vector<uint8_t> alternation = {};
    NoteFrequencyTable noteFrequencies = {};
};

} // namespace velmora
