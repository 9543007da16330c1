#pragma once
// Kind 18: a multi-channel player of GSM-compressed samples. Each channel is
// a five-byte group (note, sample, volume, command, parameter) with two
// voices; a voice plays one slot once, transposed by the note and resampled
// from the slot's rate, at a fixed volume.
#include <array>
#include <cstdint>

#include "instruments/sample_decoder.h"
#include "synth/device.h"

namespace velmora {

class Sampler;

// Bytes of a channel record: column::sampler in format/device_kinds.h.
constexpr int kSamplerColumns = column::sampler::sampleParameter + 1;
constexpr int kSamplerSlots = 10;
constexpr int kSamplerVoices = 2 * kMaxChannels;
constexpr uint8_t kCommandSampleOffset = 9;
constexpr uint8_t kCommandNoteDelay = 237;

using SamplerRecord = std::array<uint8_t, kSamplerColumns>;

struct SamplerVoice {
    const Sampler* owner = nullptr;
    int32_t active = 0;
    int32_t delay = 0; // frames still to wait before the sample starts
    uint8_t sample = 0;
    uint8_t volume = 0;
    uint8_t command = 0;
    uint8_t parameter = 0;
    float position = 0.0f; // read position in source samples
    float step = 0.0f; // source samples per output frame
    float gain = 0.0f;

    // Starts (or, for a note-off record, stops) the voice.
    void noteEvent(const SamplerRecord& record);
    // Adds the voice into `frames` stereo frames.
    void render(float* buffer, int frames, float g);
};

class Sampler final : public Device {
public:
    // `body` starts at the sample count; the row table follows the entries.
    Sampler(int rows, const uint8_t* body, int channels);
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    bool drawsWhileRendering() const override { return false; }

    const SampleSlot* slot(uint8_t index) const { return index < kSamplerSlots ? &slots[index] : nullptr; }

    int32_t cursor = 0;
    int32_t rows = 0;
    std::array<SamplerRecord, kMaxChannels> records = {};
    int32_t channels = 0; // channel groups that play (at most 10)
    std::array<SamplerVoice, kSamplerVoices> voices = {};
    std::array<int32_t, kSamplerVoices> busy = {};
    NoteFrequencyTable noteFrequencies = {};
    RowTable table = {};
    std::array<SampleSlot, kSamplerSlots> slots = {};
    int32_t sampleCount = 0;

private:
    void dispatchNotes();
};

} // namespace velmora
