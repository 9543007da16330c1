#pragma once
// Kind 17: subtractive synth. Each voice sums two band-limited saws (the
// second detuned), sweeps a state-variable filter down from a one-shot
// envelope and shapes the result with a linear attack/decay/hold/release
// envelope. Two voices per channel, handed out by the free-voice rule.
#include <cstdint>
#include <vector>

#include "synth/band_limited_saw.h"
#include "synth/device.h"
#include "synth/shared_tables.h"
#include "synth/state_variable_filter.h"

namespace velmora {

class PolySynth;

struct PolyVoice {
    const PolySynth* owner = nullptr;
    float inc1 = 0.0f; // cycles per sample, oscillator 1
    float inc2 = 0.0f; // cycles per sample, oscillator 2
    float envTime = 0.0f; // filter envelope position; acts while <= 1
    float envRate = 0.0f;
    float pitch = 0.0f;
    float cutoffBase = 0.0f;
    float resonance = 0.0f;
    float envDepth = 0.0f;
    float level = 0.0f;
    uint32_t attackCount = 0;
    uint32_t releaseCount = 0; // non-zero while releasing
    int32_t active = 0;
    uint32_t decayCount = 0;
    uint32_t holdCount = 0;
    StateVariableFilter filter = {};
    BandLimitedSaw osc1 = {};
    BandLimitedSaw osc2 = {};

    void noteOn(uint8_t note);
    // Starts the release unless one is already running.
    void noteOff();
    // Adds the voice into `buffer` (both channels); stops at the frame on
    // which the release runs out.
    void render(float* buffer, int frames, float gain);
};

class PolySynth : public Device {
public:
    // Columns: column::poly in format/device_kinds.h, then a note per channel.
    static constexpr int kFixedColumns = column::poly::synthSweepDepth + 1;

    // `body` holds `rows` x (13 + channels) bytes, column-major.
    PolySynth(SharedTables* shared, int rows, const uint8_t* body, int channels);
    // Voices point back at their owner.
    PolySynth(const PolySynth&) = delete;
    PolySynth& operator=(const PolySynth&) = delete;

    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    uint8_t current[kFixedColumns] = {};
    // Latched note byte per channel.
    std::vector<uint8_t> notes = {};
    int channels = 0;
    // Voices 2c and 2c + 1 belong to channel c.
    std::vector<PolyVoice> voices = {};
    // Whether each voice was sounding after the last render (or got a note since).
    std::vector<int32_t> busy = {};
    NoteFrequencyTable noteFrequencies = {};
    SharedTables* shared = nullptr;

private:
    void dispatch(int channel);

    RowCursor rows_ = {};
};

} // namespace velmora
