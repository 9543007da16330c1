/*
 * Plays a granular instrument from a row table. The constructor reads the bank wave header, loads
 * the wave, and wraps the column-major rows. onRow latches the columns and notes, refreshes both
 * voices of each channel, and hands each new note to the voice that is not sounding. render zeroes
 * the interleaved stereo buffer and lets every voice add into it. A voice starts a grain every
 * grainInterval frames and mixes its grains with linear interpolation, the grain envelope and
 * equal-power pan, then moves or loops each grain; the voice envelope scales the mix and makes the
 * voice idle once it ends.
 */
#include "instruments/grain_sampler.h"

#include <algorithm>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"
#include "synth/shared_tables.h"

namespace velmora {

namespace {

namespace col = column::grain;

// Loop modes come from the low two bits of header byte 0; the value 3 is read as kLoopNone in the
// constructor.
constexpr int kLoopNone = 0;
constexpr int kLoopForward = 1;
constexpr int kLoopPingPong = 2;

// Note byte 0x41: the key at which the playback rate is 1 for root key 60.
constexpr int kReferenceNote = 65;

// (b/255)^4 scaled to 1..441000 samples.
uint32_t stageLength(uint8_t b) {
    // For example, b = 128 gives (128/255)^4 ≈ 0.0635, so about 27997 samples; b = 0 gives 1 and b
    // = 255 gives 441000.
    const double curve = math::powerD(byteUnit(b), 4.0);
    return static_cast<uint32_t>(math::truncateToInt(curve * 440999.0 + 1.0));
}

// Little-endian: p[0] is the lowest byte.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Each branch divides by its stage length only when the position is below that stage's end, so a
// stage of length 0 is skipped and never divided by. For example, attack 100 at p = 50 gives 0.5.
// `alive` is only ever cleared, so callers must set it true first.
float StageEnvelope::level(uint32_t position, bool& alive) const {
    const uint32_t p = position;
    const double s = static_cast<double>(sustain);
    if (p < attack) return static_cast<float>(static_cast<double>(p) / static_cast<double>(attack));
    if (p < attack + decay) {
        const double t = static_cast<double>(p - attack) / static_cast<double>(decay);
        // Decay falls linearly from 1 at its start to sustain at its end.
        return static_cast<float>((1.0 - t) * (1.0 - s) + s);
    }
    if (p < attack + decay + hold) return sustain;
    if (p < attack + decay + hold + release) {
        const double t = static_cast<double>(p - attack - decay - hold) / static_cast<double>(release);
        return static_cast<float>((1.0 - t) * s);
    }
    alive = false;
    return 0.0f;
}

void GrainVoice::updateFromRow() {
    const auto& c = owner->current_;
    // One grain per 1 to 88200 output frames.
    grainInterval = math::truncateToInt32(byteUnit(c[col::grainInterval]) * 88199.0 + 1.0);
    const double span = static_cast<double>(owner->wave_.count) - 3.0;
    // Byte 0 gives 1 and byte 255 gives count - 2, keeping the start inside the wave.
    grainStart = math::truncateToInt32(1.0 + span * static_cast<double>(c[col::grainStart]) / 255.0);
    // Width of the random spread in samples; spawnGrain centres it on grainStart.
    positionRandomness = static_cast<float>(byteUnit(c[col::grainPositionRandom]) * static_cast<double>(kSampleRate));
    grainLevel = static_cast<float>(byteUnit(c[col::grainLevel]));
    levelRandomness = static_cast<float>(byteUnit(c[col::grainLevelRandom]));
    panSpread = static_cast<float>(byteUnit(c[col::grainPanSpread]));
    pitchRandomness = static_cast<float>(byteUnit(c[col::grainPitchRandom]) * 0.1);
    grainEnvelope.attack = stageLength(c[col::grainAttack]);
    grainEnvelope.decay = stageLength(c[col::grainDecay]);
    grainEnvelope.sustain = static_cast<float>(byteUnit(c[col::grainSustain]));
    grainEnvelope.hold = stageLength(c[col::grainHold]);
    grainEnvelope.release = stageLength(c[col::grainRelease]);
    voiceEnvelope.attack = stageLength(c[col::grainVoiceAttack]);
    voiceEnvelope.decay = stageLength(c[col::grainVoiceDecay]);
    voiceEnvelope.sustain = static_cast<float>(byteUnit(c[col::grainVoiceSustain]));
    voiceEnvelope.hold = stageLength(c[col::grainVoiceHold]);
    voiceEnvelope.release = stageLength(c[col::grainVoiceRelease]);
}

void GrainVoice::noteOn(uint8_t note) {
    envelopePosition = 0;
    spawnCountdown = 0; // the next rendered frame starts a grain
    idle = false;
    // Semitones from the root, with the note byte's high nibble as octave (offset by 5) and low
    // nibble as semitone. For example, note 0x41 with root 60 gives 108 + 1 - 60 = 49, so index
    // 0x41 = kReferenceNote and a rate of 1.
    const int x = 12 * ((note >> 4) + 5) + (note & 15) - static_cast<int>(owner->rootKey_);
    // Octave and semitone of the key relative to the root, as a note byte.
    // Below octave 0 it is note 0; the table has no entry 255, so the top
    // is 254 (a low root key with a note of octave 15 would index past it).
    int index = x < 0 ? 0 : (((x / 12) << 4) | (x % 12));
    index = std::min(index, 254);
    const auto& table = owner->noteFrequencies_;
    playbackRate = static_cast<float>(static_cast<double>(table[static_cast<size_t>(index)]) /
                                      static_cast<double>(table[kReferenceNote]));
}

void GrainVoice::noteOff() {
    // Moved to the grain envelope's release point: a late note-off leaves the
    // voice envelope to run its own course.
    envelopePosition = std::max(envelopePosition, grainEnvelope.releasePoint());
}

int GrainVoice::spawnGrain() {
    int slot = 0;
    while (slot < kGrains && grains[static_cast<size_t>(slot)].active) ++slot;
    if (slot == kGrains) return -1; // all 128 busy: this spawn is skipped
    Grain* grain = &grains[static_cast<size_t>(slot)];

    RandomGenerator& random = owner->shared_->random;
    const double count = static_cast<double>(owner->wave_.count);
    grain->active = true;

    // Position is grainStart + (u - 0.5) * positionRandomness, clamped to 1..count. For example,
    // start 1000, randomness 200 and u 0.25 give 950. Draws happen in the order position,
    // direction, level, step, pan; reordering them changes every later grain.
    const double jitter = static_cast<double>(random.unit()) * static_cast<double>(positionRandomness);
    float position =
        static_cast<float>(jitter + static_cast<double>(grainStart) - static_cast<double>(positionRandomness) * 0.5);
    if (static_cast<double>(position) < 1.0) position = 1.0f;
    if (static_cast<double>(position) >= count) position = static_cast<float>(count);
    grain->position = position;

    if (owner->fixedDirection_) {
        grain->direction = 1;
    } else {
        // A draw is taken here only without fixed direction, so that flag also shifts all later
        // random values.
        grain->direction = (random.next() & 1) == 0 ? 1 : -1;
    }

    // Level lies in [grainLevel - levelRandomness, grainLevel] before the clamp. For example, 0.8
    // and 0.5 give 0.3..0.8.
    double level = static_cast<double>(random.unit()) * static_cast<double>(levelRandomness) +
                   static_cast<double>(grainLevel) - static_cast<double>(levelRandomness);
    level = std::min(1.0, std::max(0.0, level));
    grain->level = static_cast<float>(level);

    // Rate varies by up to ±pitchRandomness/2 around playbackRate.
    grain->step = static_cast<float>((static_cast<double>(random.unit()) - 0.5) * static_cast<double>(pitchRandomness) +
                                     static_cast<double>(playbackRate));
    // Pan is centred on 0.5 with a spread of ±panSpread/2.
    grain->pan = static_cast<float>(0.5 + static_cast<double>(panSpread) * (static_cast<double>(random.unit()) - 0.5));
    grain->age = 0;
    return slot;
}

bool GrainVoice::render(float* buffer, int frames, float gain) {
    if (idle) return false;
    const BankWave& wave = owner->wave_;
    // Interpolation reads samples i and i + 1, so i must stay below count - 1.
    const int64_t lastSample = static_cast<int64_t>(wave.count) - 1;
    const int loopMode = owner->loopMode_;
    const uint32_t loopStart = owner->loopStart_;
    const uint32_t loopEnd = owner->loopEnd_;
    const uint32_t count = wave.count;

    // Grains start in the first free slot, so the sounding ones gather at the
    // front: only slots below `used` can be active.
    int used = kGrains;
    while (used > 0 && !grains[static_cast<size_t>(used - 1)].active) --used;

    for (int j = 0; j < frames; ++j) {
        double sumL = 0.0;
        double sumR = 0.0;

        // noteOn zeroes the countdown, so a grain starts on the first frame. A -1 from spawnGrain
        // leaves `used` unchanged.
        if (spawnCountdown == 0) {
            spawnCountdown = static_cast<uint32_t>(grainInterval);
            used = std::max(used, spawnGrain() + 1);
        }

        for (int slot = 0; slot < used; ++slot) {
            Grain& g = grains[static_cast<size_t>(slot)];
            if (!g.active) continue;
            const double position = static_cast<double>(g.position);
            const int64_t i = static_cast<int64_t>(math::floorD(position));
            // From the last sample on (and before the first) the grain reads
            // silence rather than beyond the wave.
            int16_t s0 = 0;
            int16_t s1 = 0;
            if (i >= 0 && i < lastSample) {
                s0 = wave.at(i);
                s1 = wave.at(i + 1);
            }
            const double level = static_cast<double>(g.level);
            // Samples are normalised by 32766 and scaled by the grain's level.
            const double a = static_cast<double>(s0) * level / 32766.0;
            const double b = static_cast<double>(s1) * level / 32766.0;
            // Linear interpolation by the fractional part of the position.
            double v = a + (b - a) * (position - static_cast<double>(i));
            bool alive = true;
            // A grain whose envelope has ended contributes 0 this frame and is freed.
            v = v * static_cast<double>(grainEnvelope.level(g.age, alive));
            if (!alive) g.active = false;
            g.age = g.age + 1;

            const double pan = static_cast<double>(g.pan);
            // Equal-power pan: at pan 0.5 both sides get about 0.707.
            sumL += math::squareRootD(1.0 - pan) * v;
            sumR += math::squareRootD(pan) * v;

            g.position = static_cast<float>(static_cast<double>(g.position) +
                                            static_cast<double>(g.step) * static_cast<double>(g.direction));
            const uint32_t k =
                static_cast<uint32_t>(math::truncateToInt(math::floorD(static_cast<double>(g.position))));
            // In forward looping, a grain moving backward below loopStart wraps to loopEnd. Any
            // grain reaching loopEnd jumps back to loopStart.
            if (loopMode == kLoopForward) {
                if (k <= loopStart && g.direction == -1) {
                    g.position = static_cast<float>(loopEnd);
                } else if (k >= loopEnd) {
                    g.position = static_cast<float>(loopStart);
                }
            } else if (loopMode == kLoopPingPong) {
                if (k <= loopStart) {
                    g.position = static_cast<float>(loopStart);
                    g.direction = 1;
                } else if (k >= loopEnd) {
                    g.position = static_cast<float>(loopEnd);
                    g.direction = -1;
                }
            } else if (k == 0 || k >= count - 1u) {
                g.active = false;
            }
        }

        while (used > 0 && !grains[static_cast<size_t>(used - 1)].active) --used;

        bool voiceAlive = true;
        const double e = static_cast<double>(voiceEnvelope.level(envelopePosition, voiceAlive));
        // The frame is still mixed, at level 0, and the voice stays idle until the next noteOn.
        if (!voiceAlive) {
            idle = true;
            for (Grain& g : grains) g.active = false;
        }

        const double g = static_cast<double>(gain);
        // Output is interleaved stereo and is added to what the buffer already holds.
        buffer[2 * j] = static_cast<float>(static_cast<double>(buffer[2 * j]) + sumL * g * e);
        buffer[2 * j + 1] = static_cast<float>(static_cast<double>(buffer[2 * j + 1]) + sumR * g * e);

        envelopePosition = envelopePosition + 1;
        spawnCountdown = spawnCountdown - 1;
    }
    return true;
}

GrainSampler::GrainSampler(const DeviceContext& context, int rows, const uint8_t*& position, int channels)
        : shared_(context.shared), channels_(channels) {
    const uint8_t* header = position;
    // Byte 0 holds the loop mode in bits 0–1 and fixed direction in bit 2. Byte 1 is the signed
    // root key. Offsets 2, 6 and 10 hold the bank offset, loop start and loop end.
    loopMode_ = header[0] & 3;
    if (loopMode_ == 3) loopMode_ = kLoopNone;
    fixedDirection_ = (header[0] & 4) != 0;
    rootKey_ = static_cast<int8_t>(header[1]);
    bankOffset_ = readU32(header + 2);
    loopStart_ = readU32(header + 6);
    loopEnd_ = readU32(header + 10);

    loadBankWave(wave_, context.options, bankOffset_);

    const int width = kFixedColumns + channels;
    // Each row holds the fixed columns followed by one note per channel.
    rows_.table = RowTable::fromColumnMajor(header + kHeaderSize, rows, width);
    // The caller's cursor moves past the header and the whole row table.
    position = header + kHeaderSize + static_cast<size_t>(rows) * static_cast<size_t>(width);

    noteFrequencies_ = buildNoteFrequencyTable();
    notes_.assign(static_cast<size_t>(channels), 0);
    alternation_.assign(static_cast<size_t>(channels), 0);
    // Owners are set after assign because every copied voice starts with a null owner.
    voices_.assign(2 * static_cast<size_t>(channels), GrainVoice{});
    for (GrainVoice& v : voices_) v.owner = this;
}

void GrainSampler::onRow() {
    const uint8_t* row = rows_.next();
    if (row == nullptr) return;
    // Only the fixed columns go to current_; notes are latched separately below.
    latchColumns(row, current_.data(), kFixedColumns);
    for (int c = 0; c < channels_; ++c) {
        const uint8_t note = row[kFixedColumns + c];
        // A zero note keeps whatever note is already latched.
        if (note != 0) notes_[static_cast<size_t>(c)] = note;
        // Both voices are refreshed every row, so a sounding voice follows column changes
        // mid-note.
        voices_[2 * static_cast<size_t>(c)].updateFromRow();
        voices_[2 * static_cast<size_t>(c) + 1].updateFromRow();
    }
    for (int c = 0; c < channels_; ++c) {
        uint8_t& note = notes_[static_cast<size_t>(c)];
        GrainVoice& first = voices_[2 * static_cast<size_t>(c)];
        GrainVoice& second = voices_[2 * static_cast<size_t>(c) + 1];
        if (note == 0) continue;
        if (note == kNoteOff) {
            // Stays latched: repeated every row, heard only by sounding voices.
            if (!first.idle) first.noteOff();
            if (!second.idle) second.noteOff();
            continue;
        }
        // New notes alternate between the pair. With t = 0, the first voice is released and the
        // second starts; then t becomes 1. The released voice's tail overlaps the new note.
        uint8_t& t = alternation_[static_cast<size_t>(c)];
        GrainVoice& previous = t == 0 ? first : second;
        GrainVoice& next = t == 0 ? second : first;
        previous.noteOff();
        next.noteOn(note);
        t = static_cast<uint8_t>(1 - t);
        // Clearing the note makes a note-on fire once, unlike a latched note-off.
        note = 0;
    }
}

bool GrainSampler::render(float* buffer, int frames, float gain) {
    // The buffer holds 2 * frames interleaved stereo floats; voices only add into it.
    std::fill(buffer, buffer + 2 * static_cast<size_t>(frames), 0.0f);
    if (!wave_.present) return false;
    for (GrainVoice& v : voices_) v.render(buffer, frames, gain);
    // Reports true whenever there are channels, even if every voice is idle.
    return channels_ > 0;
}

std::unique_ptr<Device> makeGrainSampler(const DeviceContext& context, int rows, const uint8_t*& position,
                                         int channels) {
    return std::make_unique<GrainSampler>(context, rows, position, channels);
}

} // namespace velmora
