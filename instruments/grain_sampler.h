#pragma once
// Kind 23: a granular instrument over one wave from the General MIDI bank.
// Each channel owns two voices that alternate note by note; a sounding voice
// starts a grain every grain interval, each grain reading the wave from a
// randomised place, direction, pitch, level and pan through its own envelope.
#include <array>
#include <cstdint>
#include <vector>

#include "instruments/bank_wave.h"
#include "synth/device.h"

namespace velmora {

// Attack, decay, hold and release in samples (each at least 1 once set from a
// row), sustain 0..1. Its level is a function of a position counter alone.
struct StageEnvelope {
    uint32_t attack = 0;
    uint32_t decay = 0;
    float sustain = 0.0f;
    uint32_t hold = 0;
    uint32_t release = 0;

    // Level at `position`; past the release it is 0 and clears `alive`.
    float level(uint32_t position, bool& alive) const;
    // Where the release starts.
    uint32_t releasePoint() const { return attack + decay + hold; }
};

struct Grain {
    bool active = false;
    float position = 0.0f; // in source samples
    int8_t direction = 1; // +1 or -1
    float pan = 0.0f; // 0 left .. 1 right
    float level = 0.0f;
    float step = 0.0f; // source samples per output sample
    uint32_t age = 0; // samples since the grain started
};

class GrainSampler;

struct GrainVoice {
    static constexpr int kGrains = 128;

    GrainSampler* owner = nullptr;
    bool idle = true;
    int32_t grainInterval = 0;
    int32_t grainStart = 0;
    float positionRandomness = 0.0f;
    float grainLevel = 0.0f;
    float levelRandomness = 0.0f;
    float panSpread = 0.0f;
    float pitchRandomness = 0.0f;
    StageEnvelope grainEnvelope = {};
    StageEnvelope voiceEnvelope = {};
    std::array<Grain, kGrains> grains = {};
    float playbackRate = 0.0f;
    uint32_t spawnCountdown = 0;
    uint32_t envelopePosition = 0;

    // Recomputes every parameter from the owner's current columns.
    void updateFromRow();
    void noteOn(uint8_t note);
    void noteOff();
    // Adds `frames` frames into buffer; false when the voice was idle.
    bool render(float* buffer, int frames, float gain);

private:
    // Starts a grain in the first free slot and returns that slot, or -1 when all are busy.
    int spawnGrain();
};

class GrainSampler : public Device {
public:
    // Columns: column::grain in format/device_kinds.h, then a note per channel.
    static constexpr int kFixedColumns = column::grain::grainVoiceRelease + 1;
    static constexpr int kHeaderSize = kBankWaveHeaderSize;

    // Reads the 14-byte bank wave header and the row table at `position` and
    // leaves `position` just after them.
    GrainSampler(const DeviceContext& context, int rows, const uint8_t*& position, int channels);
    GrainSampler(const GrainSampler&) = delete;
    GrainSampler& operator=(const GrainSampler&) = delete;

    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    // New grains draw their direction from the shared generator.
    bool drawsWhileRendering() const override { return true; }

    int channels() const { return channels_; }
    GrainVoice& voice(int index) { return voices_[static_cast<size_t>(index)]; }
    const BankWave& wave() const { return wave_; }
    uint8_t column(int c) const { return current_[static_cast<size_t>(c)]; }
    uint8_t latchedNote(int channel) const { return notes_[static_cast<size_t>(channel)]; }
    uint8_t alternation(int channel) const { return alternation_[static_cast<size_t>(channel)]; }
    int loopMode() const { return loopMode_; }
    bool fixedDirection() const { return fixedDirection_; }
    uint32_t loopStart() const { return loopStart_; }
    uint32_t loopEnd() const { return loopEnd_; }
    uint32_t bankOffset() const { return bankOffset_; }
    int8_t rootKey() const { return rootKey_; }

private:
    friend struct GrainVoice;

    SharedTables* shared_ = nullptr;
    RowCursor rows_ = {};
    std::array<uint8_t, kFixedColumns> current_ = {};
    std::vector<uint8_t> notes_ = {};
    int channels_ = 0;
    std::vector<GrainVoice> voices_ = {};
    std::vector<uint8_t> alternation_ = {};
    NoteFrequencyTable noteFrequencies_ = {};
    BankWave wave_ = {};
    int loopMode_ = 0;
    bool fixedDirection_ = false;
    uint32_t loopStart_ = 0;
    uint32_t loopEnd_ = 0;
    uint32_t bankOffset_ = 0;
    int8_t rootKey_ = 0;
};

} // namespace velmora
