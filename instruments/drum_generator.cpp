/*
 * Synthesizes a drum hit from three layers: a tone whose pitch sweeps, a body that blends noise
 * with a sine, and plain noise. onRow latches the next table row into current. render first turns
 * each nonzero hit byte into a strike of its layer and clears that byte, so each hit fires once.
 * It then mixes the layers frame by frame into an interleaved stereo buffer. Curves, the sine and
 * the noise come from the shared tables, and render reports whether any layer sounded.
 */
#include "instruments/drum_generator.h"

#include <limits>

#include "engine/device_factory.h"

namespace velmora {

namespace {

namespace col = column::drum;

// Per-frame advance of a curve that runs b / 256 seconds. A time byte of 0
// gives an endless step: the curve ends right after the hit frame.
float timeStep(uint8_t timeByte) {
    if (timeByte == 0) return std::numeric_limits<float>::infinity();
    // For example, a byte of 128 advances 2 / 44100 per frame, so the curve runs 22050 frames,
    // half a second.
    return static_cast<float>(256.0 / static_cast<double>(timeByte) / static_cast<double>(kSampleRate));
}

float hitLevel(uint8_t levelByte) { return static_cast<float>(byteUnit(levelByte)); }

// A byte of 255 gives 5482.5, and the sine then sounds at half of that.
float pitchValue(uint8_t frequencyByte) { return static_cast<float>(static_cast<double>(frequencyByte) * 21.5); }

// Noise in -1 .. 1 from a pool value in 0 .. 1.
float bipolar(float n) { return static_cast<float>(2.0 * (static_cast<double>(n) - 0.5)); }

float advance(float position, float step) {
    return static_cast<float>(static_cast<double>(position) + static_cast<double>(step));
}

// Phase advance of a sine sounding at half the pitch value.
float advancePhase(float phase, float pitch) {
    return static_cast<float>(static_cast<double>(phase) +
                              static_cast<double>(pitch) * 0.5 / static_cast<double>(kSampleRate));
}

void advanceLayer(DrumGenerator::ToneLayer& layer, float pitch) {
    layer.sweepPosition = advance(layer.sweepPosition, layer.sweepStep);
    layer.decayPosition = advance(layer.decayPosition, layer.decayStep);
    layer.phase = advancePhase(layer.phase, pitch);
}

// level x (curve x signal rounded), rounded.
float shaped(float level, float curve, float signal) {
    const float product = static_cast<float>(static_cast<double>(curve) * static_cast<double>(signal));
    return static_cast<float>(static_cast<double>(level) * static_cast<double>(product));
}

} // namespace

DrumGenerator::DrumGenerator(SharedTables* shared, int rows, const uint8_t* body) : shared_(shared) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
}

void DrumGenerator::onRow() {
    const uint8_t* row = rows_.next();
    // Once the table is used up, current keeps its last latched values.
    if (!row) return;
    latchColumns(row, current, kColumns);
}

float DrumGenerator::curve(uint8_t shape, float position) const {
    // Every curve is 0 from position 1 on; checking here first also keeps an
    // endless position (time byte 0) away from the table index.
    if (!(position < 1.0f)) return 0.0f;
    // shape x 256 is at most 65280, so it fits the uint16 base passed to fadeCurve.
    return shared_->fadeCurve(static_cast<uint16_t>(shape * 256), position);
}

void DrumGenerator::takeHits() {
    if (current[col::toneHit] != 0) {
        tone.strike(hitLevel(current[col::toneHit]), timeStep(current[col::toneSweepTime]),
                    timeStep(current[col::toneDecayTime]));
        // Clearing the byte stops the next render from striking again unless a new row sets it.
        current[col::toneHit] = 0;
    }
    if (current[col::bodyHit] != 0) {
        body.strike(hitLevel(current[col::bodyHit]), timeStep(current[col::bodySweepTime]),
                    timeStep(current[col::bodyDecayTime]));
        // The factor is 1 / 256, so a blend byte of 255 gives about 0.996, and the body never
        // becomes a pure sine.
        body.blend = static_cast<float>(static_cast<double>(current[col::bodyBlend]) * 0.00390625);
        current[col::bodyHit] = 0;
    }
    if (current[col::noiseHit] != 0) {
        noise.level = hitLevel(current[col::noiseHit]);
        noise.decayPosition = 0.0f;
        noise.decayStep = timeStep(current[col::noiseDecayTime]);
        current[col::noiseHit] = 0;
    }
}

bool DrumGenerator::render(float* buffer, int frames, float gain) {
    takeHits();

    const float f1 = pitchValue(current[col::toneBase]);
    const float f0 = pitchValue(current[col::toneRef]);
    // The tone pitch is f1 + (f0 - f1) x curve: f0 while the sweep curve reads 1, and f1 once it
    // reads 0, which it does from sweep position 1 on.
    const float span = static_cast<float>(static_cast<double>(f1) - static_cast<double>(f0));
    const float fb = pitchValue(current[col::bodyPitch]);
    bool produced = false;

    float tonePitch = 0.0f;
    float bodyPitchNow = 0.0f;
    for (int i = 0; i < frames; ++i) {
        // Pitches follow their sweeps on a grid of 8 frames from the call's start.
        if (i % 8 == 0) {
            tonePitch =
                static_cast<float>(static_cast<double>(f1) +
                                   static_cast<double>(span) *
                                       static_cast<double>(curve(current[col::toneSweepShape], tone.sweepPosition)));
            bodyPitchNow = static_cast<float>(
                static_cast<double>(fb) * static_cast<double>(curve(current[col::bodySweepShape], body.sweepPosition)));
        }

        float t = 0.0f;
        // A layer counts as sounding through position 1 inclusive, although the curve already
        // reads 0 there. An endless step passes 1 after the first frame.
        if (tone.decayPosition <= 1.0f) {
            const float w = shared_->waveLookup(tone.phase);
            const float e = curve(current[col::toneDecayShape], tone.decayPosition);
            t = shaped(tone.level, e, w);
            produced = true;
        }

        // The noise layer draws before the body layer.
        float z = 0.0f;
        // The noise and body layers draw from the same shared noise sequence, so swapping them
        // changes the values each one gets.
        if (noise.decayPosition <= 1.0f) {
            const float r = bipolar(shared_->nextNoise());
            const float e = curve(current[col::noiseDecayShape], noise.decayPosition);
            z = shaped(noise.level, e, r);
            produced = true;
        }

        float b = 0.0f;
        if (body.decayPosition <= 1.0f) {
            const float r = bipolar(shared_->nextNoise());
            const float w = shared_->waveLookup(body.phase);
            const double blend = static_cast<double>(body.blend);
            const float s = static_cast<float>((1.0 - blend) * static_cast<double>(r) + blend * static_cast<double>(w));
            const float e = curve(current[col::bodyDecayShape], body.decayPosition);
            b = shaped(body.level, e, s);
            produced = true;
        }

        // Both stereo slots get the same value, so the buffer must hold 2 x frames floats.
        const float v = static_cast<float>((static_cast<double>(z) + static_cast<double>(t) + static_cast<double>(b)) *
                                           static_cast<double>(gain));
        buffer[2 * i] = v;
        buffer[2 * i + 1] = v;

        // Every layer moves on, sounding or not.
        advanceLayer(tone, tonePitch);
        advanceLayer(body, bodyPitchNow);
        noise.decayPosition = advance(noise.decayPosition, noise.decayStep);
    }
    // True when any layer was within its decay during any frame of this call.
    return produced;
}

std::unique_ptr<Device> makeDrumGenerator(const DeviceContext& context, int rows, const uint8_t* body,
                                          int /*channels*/) {
    // The channel count is ignored: the drum has a fixed set of columns.
    return std::make_unique<DrumGenerator>(context.shared, rows, body);
}

} // namespace velmora
