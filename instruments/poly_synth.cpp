/*
 * Steps through a column-major row table: each onRow takes the fixed parameter columns into
 * current and the per-channel note bytes into notes, then dispatch hands each channel's note to
 * one of its two voices. PolyVoice::render rereads its owner's current columns on every call, so a
 * row that changes cutoff, envelope or transpose reaches voices that are already sounding.
 * PolySynth::render mixes the busy voices into a cleared, interleaved stereo buffer and then
 * copies each voice's active flag into busy for the next dispatch.
 */
#include "instruments/poly_synth.h"

#include <limits>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::poly;

// The 32-bit float nearest the twelfth root of two.
constexpr float kSemitone = 1.0594631f;

double wide(float x) { return static_cast<double>(x); }

} // namespace

void PolyVoice::noteOn(uint8_t note) {
    releaseCount = 0;
    const float f = owner->noteFrequencies[note];
    // Detune is centred on 128 in steps of 1/128 semitone: 192 gives an exponent of 0.5 and a
    // ratio of about 1.0293, and 0 gives one semitone down.
    const float detuneExponent =
        static_cast<float>(static_cast<double>(owner->current[col::synthDetune] - 128) * 0.0078125);
    const float m = math::powerF(kSemitone, detuneExponent);
    const float f2 = static_cast<float>(wide(m) * wide(f));
    attackCount = 0;
    decayCount = 0;
    holdCount = 0;
    active = 1;
    // The oscillators run at half the note's frequency.
    inc1 = static_cast<float>(wide(f) * 0.5 / static_cast<double>(kSampleRate));
    // Transpose is applied later, per sample, through pitch, so these increments hold only the
    // note and the detune.
    inc2 = static_cast<float>(wide(f2) * 0.5 / static_cast<double>(kSampleRate));
    envTime = 0.0f;
    level = 0.0f;
    // The oscillators keep their phase and take the new increments at their
    // next period.
    filter.reset();
}

// The guard keeps a repeated note-off from restarting a release that is already counting down.
void PolyVoice::noteOff() {
    if (releaseCount == 0)
        releaseCount = static_cast<uint32_t>(owner->current[col::synthRelease]) * kEnvelopeStepFrames;
}

void PolyVoice::render(float* buffer, int frames, float gain) {
    const uint8_t* column = owner->current;
    const SharedTables& shared = *owner->shared;

    // A sweep time of 0 makes the rate infinite: the envelope acts on the first frame only.
    const uint8_t sweepTime = column[col::synthSweepTime];
    // envTime climbs from 0 to 1 in sweepTime / 256 seconds: a sweep time of 128 adds 2 /
    // kSampleRate per frame and takes half a second.
    envRate = sweepTime == 0
                  ? std::numeric_limits<float>::infinity()
                  : static_cast<float>(256.0 / static_cast<double>(sweepTime) / static_cast<double>(kSampleRate));
    // Cutoff 255 gives a base of 22050; the sweep depth, at 100 per step, is added on top while
    // the filter envelope runs.
    cutoffBase = static_cast<float>(static_cast<double>(column[col::synthCutoff]) * 86.47058868408203);
    resonance = static_cast<float>(static_cast<double>(column[col::synthResonance]) * 0.00390625);
    envDepth = static_cast<float>(static_cast<double>(column[col::synthSweepDepth]) * 100.0);
    // Transpose is in tenths of a semitone around 128: 138 raises both oscillators by one
    // semitone, and 0 lowers them by 12.8.
    const float transposeExponent = static_cast<float>(static_cast<double>(column[col::synthTranspose] - 128) / 10.0);
    pitch = math::powerF(kSemitone, transposeExponent);
    // Envelope lengths are counted in frames; an attack or decay of 0 skips that stage.
    const uint32_t attack = static_cast<uint32_t>(column[col::synthAttack]) * kEnvelopeStepFrames;
    const uint32_t decay = static_cast<uint32_t>(column[col::synthDecay]) * kEnvelopeStepFrames;
    const uint32_t release = static_cast<uint32_t>(column[col::synthRelease]) * kEnvelopeStepFrames;
    const uint32_t hold = static_cast<uint32_t>(column[col::synthHold]) * kHoldStepFrames;
    const float sustain = static_cast<float>(static_cast<double>(column[col::synthSustain]) * 0.00390625);

    for (int i = 0; i < frames; ++i) {
        const float o1 = osc1.step(wide(pitch) * wide(inc1));
        const float o2 = osc2.step(wide(pitch) * wide(inc2));
        const float x = static_cast<float>((wide(o2) + wide(o1)) * 0.5 * wide(gain));

        const int mode = column[col::synthFilterMode];
        if (mode != 0) {
            float e = 0.0f;
            if (envTime <= 1.0f) {
                const uint16_t blend = static_cast<uint16_t>(column[col::synthSweepShape] * 255);
                e = static_cast<float>(wide(shared.fadeCurve(blend, envTime)) * wide(envDepth));
            }
            filter.setCoefficients(static_cast<float>(wide(e) + wide(cutoffBase)), resonance);
        }
        float y = filter.process(x, mode);

        const uint32_t r = releaseCount;
        if (r != 0) {
            // A release length changed to 0 mid-release leaves nothing to
            // release over: the voice falls silent at once.
            if (release == 0) {
                releaseCount = 0;
                active = 0;
                return;
            }
            // The release scales the level the envelope had reached, falling linearly with the
            // count: a release of 4 frames plays 4/4, 3/4 and 2/4 of it, and the frame that brings
            // the count to 0 returns before it is mixed.
            y = static_cast<float>(static_cast<double>(r) / static_cast<double>(release) * wide(level) * wide(y));
            releaseCount = r - 1;
            if (releaseCount == 0) {
                active = 0;
                return;
            }
        } else {
            if (attackCount < attack) {
                // Attack ramps level from 0 up to (attack - 1) / attack; decay then starts from
                // exactly 1.
                level = static_cast<float>(static_cast<double>(attackCount) / static_cast<double>(attack));
                attackCount += 1;
            } else if (decayCount < decay) {
                const double s = wide(sustain);
                level = static_cast<float>(s + (1.0 - static_cast<double>(decayCount) / static_cast<double>(decay)) *
                                                   (1.0 - s));
                decayCount += 1;
            } else {
                level = sustain;
                // The automatic release starts once the hold has run out.
                if (holdCount > hold) {
                    releaseCount = release;
                } else {
                    holdCount += 1;
                }
            }
            y = static_cast<float>(wide(y) * wide(level));
        }

        buffer[2 * i] = static_cast<float>(wide(buffer[2 * i]) + wide(y));
        buffer[2 * i + 1] = static_cast<float>(wide(buffer[2 * i + 1]) + wide(y));
        envTime = static_cast<float>(wide(envTime) + wide(envRate));
    }
}

// A negative channel count becomes 0, and every row is kFixedColumns + channels bytes wide. Voices
// start idle, with busy all 0 until dispatch gives one a note.
PolySynth::PolySynth(SharedTables* sharedTables, int rows, const uint8_t* body, int channelCount)
        : channels(channelCount < 0 ? 0 : channelCount), shared(sharedTables) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kFixedColumns + channels);
    notes.assign(static_cast<size_t>(channels), 0);
    noteFrequencies = buildNoteFrequencyTable();
    voices.assign(2 * static_cast<size_t>(channels), PolyVoice{});
    for (PolyVoice& voice : voices) voice.owner = this;
    busy.assign(voices.size(), 0);
}

// When the cursor yields no row, the columns and notes stay as they were.
void PolySynth::onRow() {
    const uint8_t* row = rows_.next();
    if (!row) return;
    latchColumns(row, current, kFixedColumns);
    for (int c = 0; c < channels; ++c) {
        const uint8_t note = row[kFixedColumns + c];
        if (note != 0) notes[static_cast<size_t>(c)] = note;
    }
    for (int c = 0; c < channels; ++c) dispatch(c);
}

void PolySynth::dispatch(int channel) {
    uint8_t& note = notes[static_cast<size_t>(channel)];
    const size_t first = 2 * static_cast<size_t>(channel);
    const size_t second = first + 1;
    if (note == 0) return;
    if (note == kNoteOff) {
        // Stays latched: later rows repeat the note-off, which a releasing voice ignores.
        if (busy[first]) voices[first].noteOff();
        if (busy[second]) voices[second].noteOff();
        return;
    }
    // Free-voice rule: the new note takes voice 2c when it is free, else
    // voice 2c + 1; the pair's previous note rings out in its release.
    if (busy[first] == 0 && busy[second] == 0) {
        voices[first].noteOn(note);
        busy[first] = 1;
    } else if (busy[first] != 0) {
        voices[first].noteOff();
        voices[second].noteOn(note);
        busy[second] = 1;
    } else {
        voices[first].noteOn(note);
        voices[second].noteOff();
        busy[first] = 1;
    }
    note = 0;
}

// busy is refreshed from active only after each voice renders, so a voice that got a note since
// the last call is still rendered. Returns whether any voice was mixed.
bool PolySynth::render(float* buffer, int frames, float gain) {
    for (int i = 0; i < 2 * frames; ++i) buffer[i] = 0.0f;
    bool rendered = false;
    for (size_t v = 0; v < voices.size(); ++v) {
        if (busy[v] != 0) {
            voices[v].render(buffer, frames, gain);
            rendered = true;
        }
        busy[v] = voices[v].active;
    }
    return rendered;
}

std::unique_ptr<Device> makePolySynth(const DeviceContext& context, int rows, const uint8_t* body, int channels) {
    return std::make_unique<PolySynth>(context.shared, rows, body, channels);
}

} // namespace velmora
