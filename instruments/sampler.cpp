/*
 * Builds sample slots from the body's entries, then plays a column-major row table of per-channel
 * records. The constructor reads a count byte and that many entries, decoding each into its slot
 * through decodeSample, and takes the rows that follow. Each onRow copies every channel's record,
 * and dispatchNotes starts or stops a voice of the channel's pair from it. Sampler::render mixes
 * each voice that is both active and busy, stepping through its slot's pcm with linear
 * interpolation, and then copies active into busy.
 */
#include "instruments/sampler.h"

#include <algorithm>
#include <cstring>

#include "engine/device_factory.h"
#include "format/device_kinds.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::sampler;

// Reads four bytes little-endian, least significant first: 01 00 00 00 gives 1, and ff ff ff ff
// gives -1.
int32_t i32At(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int32_t>(v);
}

constexpr double kPcmScale = 32767.0;
constexpr double kVolumeUnit = 0.0078125; // 1 / 128
constexpr int kNoteDelayUnit = 255;
// Note 0x41 plays a sample at its recorded pitch.
constexpr int kRootNote = 65;

} // namespace

// Position, volume, parameter and command are taken before the note-off test, so a note-off resets
// them too. A note-off stops the voice at once, with no fade.
void SamplerVoice::noteEvent(const SamplerRecord& record) {
    position = 0.0f;
    volume = record[col::sampleVolume];
    parameter = record[col::sampleParameter];
    command = record[col::sampleCommand];
    if (record[col::sampleNote] == kNoteOff) {
        active = 0;
        return;
    }
    delay = 0;
    sample = record[col::sampleIndex];
    if (volume == 0) volume = 128;
    const SampleSlot* chosen = owner->slot(sample);
    if (command != KEEP && parameter != KEEP) {
        if (command == kCommandSampleOffset) {
            // A slot index past the slots has no length; the voice stops at its first render anyway.
            const int32_t length = chosen ? chosen->decodedBytes / 2 : 0;
            // The product wraps like the 32-bit original.
            const int32_t scaled =
                static_cast<int32_t>(static_cast<uint32_t>(length) * static_cast<uint32_t>(parameter));
            // For example, a 1000-sample slot with parameter 51 starts at sample 200.
            position = static_cast<float>(static_cast<double>(scaled) / 255.0);
        } else if (command == kCommandNoteDelay) {
            // Each parameter step delays the note by 255 frames, so 4 waits 1020 frames.
            delay = static_cast<int32_t>(parameter) * kNoteDelayUnit;
        }
    }
    const uint8_t note = record[col::sampleNote];
    const double rate = chosen ? static_cast<double>(chosen->sampleRate()) : 0.0;
    // The root note with a stream rate equal to kSampleRate gives a step of 1.0. A missing slot
    // gives rate 0, so the voice stands still.
    step = static_cast<float>(static_cast<double>(owner->noteFrequencies[note]) /
                              static_cast<double>(owner->noteFrequencies[kRootNote]) *
                              (rate / static_cast<double>(kSampleRate)));
    active = 1;
    gain = static_cast<float>(static_cast<double>(volume) * kVolumeUnit);
}

// The slot is looked up again on every call. An empty pcm means no entry filled it, and the voice
// stops.
void SamplerVoice::render(float* buffer, int frames, float g) {
    const SampleSlot* chosen = owner->slot(sample);
    if (!chosen || chosen->pcm.empty()) {
        active = 0;
        return;
    }
    const int16_t* pcm = chosen->pcm.data();
    const int32_t length = chosen->decodedBytes / 2;
    const int32_t last = length - 1;
    const float end = static_cast<float>(length);
    const double scale = static_cast<double>(g);
    for (int i = 0; i < frames; ++i) {
        // Delay frames leave both the buffer and position untouched.
        if (delay > 0) {
            --delay;
            continue;
        }
        const int32_t j = math::truncateToInt32(static_cast<double>(math::floorF(position)));
        // pcm holds length + 1 entries, the last one 0. A position outside
        // them (only a wrapped offset on a huge sample gets there) reads 0.
        const bool inside = j >= 0 && j <= length;
        // next is clamped to the last sample. With length 100, j = 99 interpolates sample 99 with
        // itself, and j = 100 runs from the trailing zero toward sample 99. A length of 0 makes
        // next -1, which reads as 0.
        const int32_t next = std::min(j + 1, last);
        const double s0 = inside ? static_cast<double>(pcm[j]) : 0.0;
        const double s1 = (inside && next >= 0) ? static_cast<double>(pcm[next]) : 0.0;
        const float a = static_cast<float>(scale * s0 / kPcmScale);
        const float b = static_cast<float>(scale * s1 / kPcmScale);
        const float t = static_cast<float>(static_cast<double>(position) - static_cast<double>(j));
        const float v = static_cast<float>(static_cast<double>(a) +
                                           (static_cast<double>(b) - static_cast<double>(a)) * static_cast<double>(t));
        const float out = static_cast<float>(static_cast<double>(v) * static_cast<double>(gain));
        buffer[2 * i] = static_cast<float>(static_cast<double>(buffer[2 * i]) + static_cast<double>(out));
        buffer[2 * i + 1] = static_cast<float>(static_cast<double>(buffer[2 * i + 1]) + static_cast<double>(out));
        position = static_cast<float>(static_cast<double>(position) + static_cast<double>(step));
        // Strict: the frame at position == length still plays (it reads the trailing zero).
        if (position > end) {
            active = 0;
            return;
        }
    }
}

Sampler::Sampler(int rowCount, const uint8_t* body, int channelCount) {
    noteFrequencies = buildNoteFrequencyTable();
    rows = rowCount;
    // Only ten channel groups have records and voices; wider rows are still
    // stepped over whole.
    channels = std::clamp(channelCount, 0, kMaxChannels);
    for (SamplerVoice& voice : voices) voice.owner = this;

    // Each entry holds a slot index, the compressed size at offset 1, the stated decoded size at
    // offset 5 and the format descriptor at offset 9. The compressed bytes follow a header of
    // kSampleEntryHeader bytes. A later entry for the same slot replaces the earlier one.
    const uint8_t* p = body;
    sampleCount = *p++;
    for (int e = 0; e < sampleCount; ++e) {
        const uint8_t index = p[0];
        // A negative stated size counts as 0, so the walk never steps backward.
        const int32_t compressedBytes = std::max<int32_t>(i32At(p + 1), 0);
        const uint8_t* data = p + kSampleEntryHeader;
        // Entries for slots past the ten are stepped over.
        if (index < kSamplerSlots) {
            SampleSlot& s = slots[index];
            s.compressedBytes = compressedBytes;
            s.decodedBytes = i32At(p + 5);
            std::memcpy(s.format.data(), p + 9, kSampleFormatBytes);
            s.compressed.assign(data, data + compressedBytes);
            decodeSample(s);
        }
        p = data + compressedBytes;
    }
    table = RowTable::fromColumnMajor(p, rowCount, kSamplerColumns * std::max(channelCount, 0));
    cursor = 0;
}

// Each row overwrites whole records, so a note or note-off acts only on the row that carries it.
// Past the last row nothing is dispatched.
void Sampler::onRow() {
    if (cursor >= rows) return;
    const uint8_t* row = table.row(cursor);
    ++cursor;
    for (int c = 0; c < channels; ++c)
        std::memcpy(records[static_cast<size_t>(c)].data(), row + kSamplerColumns * c, kSamplerColumns);
    dispatchNotes();
}

void Sampler::dispatchNotes() {
    for (int c = 0; c < channels; ++c) {
        SamplerRecord& record = records[static_cast<size_t>(c)];
        const uint8_t note = record[col::sampleNote];
        const size_t first = 2 * static_cast<size_t>(c);
        const size_t second = first + 1;
        if (note == 0) continue;
        if (note == kNoteOff) {
            // A note-off reaches only the busy voices of the pair and stops them immediately.
            if (busy[first]) voices[first].noteEvent(record);
            if (busy[second]) voices[second].noteEvent(record);
            continue;
        }
        // Free-voice rule: the first voice when it is free, else the second.
        // The voice left alone plays on to the end of its sample.
        const size_t target = busy[first] ? second : first;
        voices[target].noteEvent(record);
        busy[target] = 1;
        record[col::sampleNote] = 0;
    }
}

bool Sampler::render(float* buffer, int frames, float gain) {
    std::fill(buffer, buffer + 2 * static_cast<size_t>(frames), 0.0f);
    bool rendered = false;
    for (size_t i = 0; i < 2 * static_cast<size_t>(channels); ++i) {
        SamplerVoice& voice = voices[i];
        // Only the first 2 * channels voices are considered. A voice stopped by a note-off is
        // skipped even while busy still says 1.
        if (voice.active && busy[i]) {
            voice.render(buffer, frames, gain);
            rendered = true;
        }
        busy[i] = voice.active;
    }
    return rendered;
}

std::unique_ptr<Device> makeSampler(const DeviceContext& /*context*/, int rows, const uint8_t* body, int channels) {
    return std::make_unique<Sampler>(rows, body, channels);
}

} // namespace velmora
