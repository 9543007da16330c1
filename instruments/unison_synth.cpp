#include "instruments/unison_synth.h"

#include <algorithm>
#include <cmath>

#include "engine/device_factory.h"
#include "instruments/unison_filter_run.h"
#include "instruments/unison_kernels.h"
#include "synth/fast_trig.h"
#include "synth/kernels.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::unison;

// Highest note-plus-transpose whose table index stays inside the 255 entries.
constexpr int kHighestPitch = 191;

// Half the sample rate: the cutoff range and the depths' centre.
constexpr double kHalfSampleRate = static_cast<double>(kSampleRate) / 2.0;

} // namespace

// ---------------------------------------------------------------------------
// HoldEnvelope

float HoldEnvelope::next() {
    if (released) {
        if (position > releaseLength) return 0.0f;
        // A zero-length release would divide 0 by 0: it ends the note at once.
        float level = 0.0f;
        if (releaseLength > 0) {
            level = static_cast<float>((1.0 - static_cast<double>(position) / static_cast<double>(releaseLength)) *
                                       static_cast<double>(value));
        }
        position += 1;
        return level;
    }
    double level = static_cast<double>(sustainLevel);
    if (position < attackLength) {
        level = static_cast<double>(position) / static_cast<double>(attackLength);
    } else if (position < attackLength + decayLength) {
        const double fall = static_cast<double>(position - attackLength) / static_cast<double>(decayLength);
        level = (1.0 - fall) * (1.0 - static_cast<double>(sustainLevel)) + static_cast<double>(sustainLevel);
    }
    value = static_cast<float>(level);
    position += 1;
    if (position > attackLength + decayLength + holdLength) {
        position = 0;
        released = true;
    }
    return value;
}

void HoldEnvelope::release() {
    if (released) return;
    position = 0;
    released = true;
}

void HoldEnvelope::restartHold() {
    if (!released && position > attackLength + decayLength) position = attackLength + decayLength;
}

// ---------------------------------------------------------------------------
// Biquad

void Biquad::setCoefficients(int mode, double cutoff, float q) {
    const unison::Coefficients c = unison::coefficientsFor(mode, cutoff, q);
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a1 = c.a1;
    a2 = c.a2;
}

float Biquad::process(float x) {
    const double y =
        static_cast<double>(b1) * static_cast<double>(x1) + static_cast<double>(b0) * static_cast<double>(x) +
        static_cast<double>(b2) * static_cast<double>(x2) - static_cast<double>(a1) * static_cast<double>(y1) -
        static_cast<double>(a2) * static_cast<double>(y2);
    const float out = static_cast<float>(y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = out;
    return out;
}

float filterSample(Biquad& biquad, int mode, double cutoff, float q, float x) {
    if (mode < 1 || mode > 6) return x;
    biquad.setCoefficients(mode, cutoff, q);
    return biquad.process(x);
}

// ---------------------------------------------------------------------------
// Oscillator shapes

double oscillatorShape(int shape, double phase, RandomGenerator& random) {
    switch (shape) {
    case 1: { // sine over 2 * 3.14, one period per phase unit
        const float p = static_cast<float>(phase);
        const float argument = static_cast<float>(2.0 * 3.14 * static_cast<double>(p));
        return math::sineD(static_cast<double>(argument));
    }
    case 2: // saw
        return (phase - math::floorD(phase)) - 0.5;
    case 3: { // square
        const double whole = math::floorD(static_cast<double>(static_cast<float>(phase)));
        return phase - whole < 0.5 ? 1.0 : -1.0;
    }
    case 4: // noise, one draw per evaluation
        return static_cast<double>(random.next()) / 16383.5 - 1.0;
    case 5: { // triangle with a period of two units
        const float t = math::remainderF(static_cast<float>(phase), 2.0f);
        const double u = t <= 1.0f ? static_cast<double>(t) : 2.0 - static_cast<double>(t);
        return (u - 0.5) * 2.0;
    }
    default: // 0 is silence; indices beyond the table stay silent too
        return 0.0;
    }
}

// ---------------------------------------------------------------------------
// UnisonVoice

UnisonVoice::UnisonVoice(UnisonSynth* synth) : owner(synth) {
    // Random start phases, copy by copy, oscillators 1..3 within a copy.
    RandomGenerator& random = owner->shared->random;
    for (int k = 0; k < kMaxCopies; ++k)
        for (int osc = 0; osc < 3; ++osc) phases[osc][k] = static_cast<double>(random.unit());
}

void UnisonVoice::updateFromRow() {
    const uint8_t* c = owner->current.data();
    const double sampleRate = static_cast<double>(kSampleRate);
    // Only 32 copies exist; a count of 0 renders silence.
    unisonCount = std::min<int32_t>(c[col::unisonCount], kMaxCopies);
    // Each oscillator's shape, level and transpose columns follow the previous one's.
    constexpr int kOscillatorStride = col::unisonShape2 - col::unisonShape1;
    for (int osc = 0; osc < 3; ++osc) {
        shapes[osc] = c[col::unisonShape1 + kOscillatorStride * osc];
        levels[osc] = static_cast<float>(byteUnit(c[col::unisonLevel1 + kOscillatorStride * osc]));
        transposes[osc] = static_cast<int32_t>(c[col::unisonTranspose1 + kOscillatorStride * osc]) - 128;
    }
    detune = byteUnit(c[col::unisonDetune]) * static_cast<double>(0.0002f);
    filterMode = c[col::unisonFilterMode];
    baseCutoff = static_cast<float>(byteUnit(c[col::unisonCutoff]) * byteUnit(c[col::unisonCutoff]) * kHalfSampleRate);
    // A Q of 0 would make the filter's bandwidth infinite: read it as the
    // smallest Q a byte can give.
    filterQ = static_cast<float>(byteUnit(std::max<uint8_t>(c[col::unisonResonance], 1)) * 10.0);

    amplitudeEnvelope.attackLength = c[col::unisonAttack] * kEnvelopeStepFrames;
    amplitudeEnvelope.decayLength = c[col::unisonDecay] * kEnvelopeStepFrames;
    amplitudeEnvelope.sustainLevel = static_cast<float>(byteUnit(c[col::unisonSustain]));
    amplitudeEnvelope.holdLength = c[col::unisonHold] * kHoldStepFrames;
    amplitudeEnvelope.releaseLength = c[col::unisonRelease] * kEnvelopeStepFrames;
    filterEnvelope.attackLength = c[col::unisonFilterAttack] * kEnvelopeStepFrames;
    filterEnvelope.decayLength = c[col::unisonFilterDecay] * kEnvelopeStepFrames;
    filterEnvelope.sustainLevel = static_cast<float>(byteUnit(c[col::unisonFilterSustain]));
    filterEnvelope.holdLength = c[col::unisonFilterHold] * kHoldStepFrames;
    filterEnvelope.releaseLength = c[col::unisonFilterRelease] * kEnvelopeStepFrames;

    filterEnvelopeDepth = static_cast<float>(byteUnit(c[col::unisonFilterDepth]) * sampleRate - kHalfSampleRate);
    lfoIncrement = byteUnit(c[col::unisonLfoRate]) * 32.0 / sampleRate;
    lfoDepth = static_cast<float>(byteUnit(c[col::unisonLfoDepth]) * sampleRate - kHalfSampleRate);
    glide = c[col::unisonGlide];
    spread = static_cast<float>(byteUnit(c[col::unisonSpread]));
}

// Out of line on purpose: the target is rounded to float here, and no caller
// can lose that rounding. GCC 12 (seen with 12.2 at -O3) computed the glide
// steps of oscillators 1 and 2 in noteOn as one two-lane vector and then
// folded the inlined conversions double to float to double into nothing (for
// vector types it compared lane counts, not element widths), so those steps
// came from unrounded targets.
[[gnu::noinline]] float UnisonVoice::targetIncrement(int osc, uint8_t note) const {
    int x = 12 * (note >> 4) + (note & 15) + transposes[osc];
    // Pitches beyond the table are held at its ends.
    x = std::clamp(x, 0, kHighestPitch);
    const int index = ((x / 12) << 4) | (x % 12);
    const float frequency = owner->noteFrequencies[static_cast<size_t>(index)];
    return static_cast<float>(static_cast<double>(frequency) * 0.5 / static_cast<double>(kSampleRate));
}

void UnisonVoice::noteOn(uint8_t note) {
    if (glide != 0 && !amplitudeEnvelope.isFinished()) {
        // Legato: slide to the new pitch and keep the envelopes going.
        glideCounter = glide * 510;
        idle = false;
        for (int osc = 0; osc < 3; ++osc) {
            const float target = targetIncrement(osc, note);
            glideSteps[osc] = (static_cast<double>(target) - static_cast<double>(increments[osc])) /
                              static_cast<double>(glideCounter);
        }
        amplitudeEnvelope.restartHold();
        filterEnvelope.restartHold();
        return;
    }
    left = Biquad{};
    right = Biquad{};
    for (int osc = 0; osc < 3; ++osc) increments[osc] = targetIncrement(osc, note);
    idle = false;
    glideCounter = 0;
    glideSteps = {};
    amplitudeEnvelope.start();
    filterEnvelope.start();
}

void UnisonVoice::stepGlide() {
    if (glideCounter <= 0) return;
    glideCounter -= 1;
    for (int osc = 0; osc < 3; ++osc) {
        increments[osc] = static_cast<float>(static_cast<double>(increments[osc]) +
                                             static_cast<double>(static_cast<float>(glideSteps[osc])));
    }
}

void UnisonVoice::noteOff() {
    amplitudeEnvelope.release();
    filterEnvelope.release();
}

namespace {

// math::remainderF(t, 2.0f) without the library call: t - 2 trunc(t / 2) is
// exact for every float t, and the result takes the sign of t as fmod's does.
// Checked against fmod for all 2^32 bit patterns (NaN aside).
inline float remainderTwo(float t) {
    const double d = static_cast<double>(t);
    if (!(std::fabs(d) < 9.0e18)) return math::remainderF(t, 2.0f);
    const double q = static_cast<double>(static_cast<int64_t>(d * 0.5));
    return static_cast<float>(std::copysign(d - 2.0 * q, d));
}

// One oscillator's values for copies 0..count-1 (shapes without draws).
void shapeValues(int shape, const double* phases, int count, double* out) {
    switch (shape) {
    case 1:
        for (int k = 0; k < count; ++k) {
            const float p = static_cast<float>(phases[k]);
            const float argument = static_cast<float>(2.0 * 3.14 * static_cast<double>(p));
            out[k] = math::sineD(static_cast<double>(argument));
        }
        break;
    case 2: unison::sawValues(phases, count, out); break;
    case 3: unison::squareValues(phases, count, out); break;
    case 5:
        for (int k = 0; k < count; ++k) {
            const float t = remainderTwo(static_cast<float>(phases[k]));
            const double u = t <= 1.0f ? static_cast<double>(t) : 2.0 - static_cast<double>(t);
            out[k] = (u - 0.5) * 2.0;
        }
        break;
    default:
        for (int k = 0; k < count; ++k) out[k] = 0.0;
        break;
    }
}

} // namespace

bool UnisonVoice::render(float* buffer, int frames, float gain) {
    if (idle) {
        lfoPhase += static_cast<double>(frames) * lfoIncrement;
        return false;
    }
    if (amplitudeEnvelope.isFinished()) {
        lfoPhase += static_cast<double>(frames) * lfoIncrement;
        idle = true;
        return false;
    }

    RandomGenerator& random = owner->shared->random;
    const int count = unisonCount;
    const bool filtered = filterMode >= 1 && filterMode <= 6;

    // Per-copy values that stay the same for the whole block, computed with
    // the same operations the per-sample loop used.
    std::array<double, kMaxCopies> offsets = {};
    std::array<double, kMaxCopies> panLeft = {};
    std::array<double, kMaxCopies> panRight = {};
    {
        const double spreadD = static_cast<double>(spread);
        double gainLeft = spreadD / 2.0;
        double gainRight = 1.0 - spreadD / 2.0;
        for (int k = 0; k < count; ++k) {
            // With an odd count the last copy sits in the centre.
            if ((count & 1) != 0 && k == count - 1) {
                gainLeft = 0.5;
                gainRight = 0.5;
            }
            panLeft[static_cast<size_t>(k)] = gainLeft;
            panRight[static_cast<size_t>(k)] = gainRight;
            offsets[static_cast<size_t>(k)] = static_cast<double>(k) * detune / static_cast<double>(count);
            gainLeft = 1.0 - gainLeft;
            gainRight = 1.0 - gainRight;
        }
    }
    // Noise draws come copy by copy, oscillators in order within a copy;
    // the other shapes are evaluated oscillator by oscillator.
    std::array<int, 3> noisy = {};
    int noisyCount = 0;
    for (int osc = 0; osc < 3; ++osc)
        if (shapes[static_cast<size_t>(osc)] == 4) noisy[static_cast<size_t>(noisyCount++)] = osc;

    // An oscillator at level 0 adds v * 0, a zero, for every finite shape
    // value v; a zero term changes a sum only in the sign of a zero result,
    // and the copy sums below start at +0, so they never become -0 and come
    // out the same. Its shape is then not evaluated: its values stay 0. Every
    // shape is finite while |phase| < 1e30, and with |increment| and
    // |glide step| below 1e6 no block can carry a phase from there to
    // anywhere near 1e30 / 2 pi. (Noise shapes still draw.)
    std::array<bool, 3> silent = {};
    for (int osc = 0; osc < 3; ++osc) {
        const auto o = static_cast<size_t>(osc);
        bool bounded = levels[o] == 0.0f && std::fabs(increments[o]) < 1e6f && std::fabs(glideSteps[o]) < 1e6;
        for (int k = 0; k < count && bounded; ++k) bounded = std::fabs(phases[o][static_cast<size_t>(k)]) < 1e30;
        silent[o] = bounded;
    }
    // A voice whose every copy sum is 0 for the whole block, and whose filter
    // holds no signal, adds zeros: the synth's buffer starts at +0 and a sum
    // is -0 only when both terms are, so adding a zero of either sign (with
    // finite coefficients and gain) leaves every entry as it is. The block
    // then only moves the voice's clocks, sample by sample as below: LFO,
    // envelopes, noise draws (their count), phases and glide.
    const bool quietFilter =
        !filtered || (left.x1 == 0.0f && left.x2 == 0.0f && left.y1 == 0.0f && left.y2 == 0.0f && right.x1 == 0.0f &&
                      right.x2 == 0.0f && right.y1 == 0.0f && right.y2 == 0.0f);
    if ((count == 0 || (silent[0] && silent[1] && silent[2])) && quietFilter && std::isfinite(gain)) {
        for (int j = 0; j < frames; ++j) {
            lfoPhase += lfoIncrement;
            amplitudeEnvelope.next();
            filterEnvelope.next();
            for (int draw = 0; draw < count * noisyCount; ++draw) random.next();
            for (int osc = 0; osc < 3; ++osc)
                unison::stepPhases(phases[static_cast<size_t>(osc)].data(),
                                   static_cast<double>(increments[static_cast<size_t>(osc)]), offsets.data(), count);
            stepGlide();
        }
        return true;
    }

    alignas(16) std::array<std::array<double, kMaxCopies>, 3> values = {};
    alignas(16) std::array<double, kMaxCopies> partLeft = {};
    alignas(16) std::array<double, kMaxCopies> partRight = {};
    unison::CopyMix mix;
    for (int osc = 0; osc < 3; ++osc) {
        mix.values[osc] = values[static_cast<size_t>(osc)].data();
        mix.levels[osc] = static_cast<double>(levels[static_cast<size_t>(osc)]);
    }
    mix.panLeft = panLeft.data();
    mix.panRight = panRight.data();
    mix.count = count;
    mix.partLeft = partLeft.data();
    mix.partRight = partRight.data();
    alignas(16) std::array<double, unison::kRunFrames> cutoffs = {};
    std::array<float, unison::kRunFrames> amplitudes = {};
    std::array<double, unison::kRunFrames> lfoArguments = {};
    std::array<double, unison::kRunFrames> lfoSines = {};
    unison::CoefficientRun coefficients;
    for (int start = 0; start < frames; start += unison::kRunFrames) {
        const int runFrames = std::min(unison::kRunFrames, frames - start);
        // The LFO and the envelopes draw nothing, so a run of them can go
        // first; the filter's coefficients then come a run at a time.
        for (int i = 0; i < runFrames; ++i) {
            lfoArguments[static_cast<size_t>(i)] = static_cast<double>(static_cast<float>(lfoPhase));
            lfoPhase += lfoIncrement;
        }
        math::sinesD(lfoArguments.data(), lfoSines.data(), runFrames);
        for (int i = 0; i < runFrames; ++i) {
            const double lfo = (lfoSines[static_cast<size_t>(i)] + 1.0) / 2.0;
            amplitudes[static_cast<size_t>(i)] = amplitudeEnvelope.next();
            const float e2 = filterEnvelope.next();
            double cutoff = static_cast<double>(filterEnvelopeDepth) * static_cast<double>(e2) +
                            static_cast<double>(baseCutoff) + static_cast<double>(lfoDepth) * lfo;
            if (cutoff > 22000.0) cutoff = 22000.0;
            if (cutoff < 10.0) cutoff = 10.0;
            cutoffs[static_cast<size_t>(i)] = cutoff;
        }
        if (filtered) unison::runCoefficients(filterMode, filterQ, cutoffs.data(), runFrames, coefficients);
        for (int i = 0; i < runFrames; ++i) {
            const int j = start + i;
            const float e1 = amplitudes[static_cast<size_t>(i)];

            for (int osc = 0; osc < 3; ++osc)
                if (shapes[static_cast<size_t>(osc)] != 4 && !silent[static_cast<size_t>(osc)])
                    shapeValues(shapes[static_cast<size_t>(osc)], phases[static_cast<size_t>(osc)].data(), count,
                                values[static_cast<size_t>(osc)].data());
            if (noisyCount > 0) {
                for (int k = 0; k < count; ++k)
                    for (int n = 0; n < noisyCount; ++n)
                        values[static_cast<size_t>(noisy[static_cast<size_t>(n)])][static_cast<size_t>(k)] =
                            static_cast<double>(random.next()) / 16383.5 - 1.0;
            }

            // The products are independent per copy; the sums keep copy order.
            unison::mixCopies(mix);
            double sumLeft = 0.0;
            double sumRight = 0.0;
            for (int k = 0; k < count; ++k) {
                sumLeft += partLeft[static_cast<size_t>(k)];
                sumRight += partRight[static_cast<size_t>(k)];
            }
            // Copies past `count` keep their phases (a later row may use them).
            for (int osc = 0; osc < 3; ++osc)
                unison::stepPhases(phases[static_cast<size_t>(osc)].data(),
                                   static_cast<double>(increments[static_cast<size_t>(osc)]), offsets.data(), count);
            if (count > 0) {
                sumLeft /= static_cast<double>(count);
                sumRight /= static_cast<double>(count);
            }

            const float inLeft = static_cast<float>(sumLeft * static_cast<double>(e1));
            const float inRight = static_cast<float>(sumRight * static_cast<double>(e1));
            float outLeft = inLeft;
            float outRight = inRight;
            if (filtered) {
                // Both sides take the same coefficients.
                left.b0 = right.b0 = coefficients.b0[i];
                left.b1 = right.b1 = coefficients.b1[i];
                left.b2 = right.b2 = coefficients.b2[i];
                left.a1 = right.a1 = coefficients.a1[i];
                left.a2 = right.a2 = coefficients.a2[i];
                outLeft = left.process(inLeft);
                outRight = right.process(inRight);
            }
            buffer[2 * j] = static_cast<float>(static_cast<double>(buffer[2 * j]) +
                                               static_cast<double>(outLeft) * static_cast<double>(gain));
            buffer[2 * j + 1] = static_cast<float>(static_cast<double>(buffer[2 * j + 1]) +
                                                   static_cast<double>(outRight) * static_cast<double>(gain));

            stepGlide();
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// UnisonSynth

UnisonSynth::UnisonSynth(SharedTables* sharedTables, int rows, const uint8_t* body, int channelCount)
        : shared(sharedTables), channels(channelCount) {
    rowCursor.table = RowTable::fromColumnMajor(body, rows, kFixedColumns + channels);
    noteFrequencies = buildNoteFrequencyTable();
    latchedNotes.assign(static_cast<size_t>(channels), 0);
    alternation.assign(static_cast<size_t>(channels), 0);
    // Each voice draws its start phases as it is built, in index order.
    voices.reserve(2 * static_cast<size_t>(channels));
    for (int v = 0; v < 2 * channels; ++v) voices.emplace_back(this);
}

void UnisonSynth::onRow() {
    const uint8_t* row = rowCursor.next();
    if (!row) return;
    latchColumns(row, current.data(), kFixedColumns);
    for (int i = 0; i < channels; ++i) {
        const uint8_t note = row[kFixedColumns + i];
        if (note != 0) latchedNotes[static_cast<size_t>(i)] = note;
        voices[static_cast<size_t>(2 * i)].updateFromRow();
        voices[static_cast<size_t>(2 * i + 1)].updateFromRow();
    }
    for (int i = 0; i < channels; ++i) {
        uint8_t& note = latchedNotes[static_cast<size_t>(i)];
        UnisonVoice& first = voices[static_cast<size_t>(2 * i)];
        UnisonVoice& second = voices[static_cast<size_t>(2 * i + 1)];
        if (note == 0) continue;
        if (note == kNoteOff) {
            // Stays latched: repeated on later rows, where it finds the voices released or idle.
            if (!first.idle) first.noteOff();
            if (!second.idle) second.noteOff();
            continue;
        }
        uint8_t& t = alternation[static_cast<size_t>(i)];
        if (current[col::unisonGlide] != 0) {
            voices[static_cast<size_t>(2 * i + t)].noteOn(note);
        } else {
            voices[static_cast<size_t>(2 * i + t)].noteOff();
            voices[static_cast<size_t>(2 * i + 1 - t)].noteOn(note);
            t = static_cast<uint8_t>(1 - t);
        }
        note = 0;
    }
}

bool UnisonSynth::render(float* buffer, int frames, float gain) {
    std::fill(buffer, buffer + 2 * static_cast<size_t>(frames), 0.0f);
    for (UnisonVoice& voice : voices) voice.render(buffer, frames, gain);
    return channels >= 1;
}

bool UnisonSynth::drawsWhileRendering() const {
    for (const UnisonVoice& voice : voices) {
        if (voice.unisonCount <= 0) continue;
        for (int shape : voice.shapes)
            if (shape == 4) return true;
    }
    return false;
}

std::unique_ptr<Device> makeUnisonSynth(const DeviceContext& context, int rows, const uint8_t* body, int channels) {
    return std::make_unique<UnisonSynth>(context.shared, rows, body, channels);
}

} // namespace velmora
