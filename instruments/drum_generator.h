#pragma once
// Kind 1: one-shot percussion from three layers (a swept sine tone, a body of
// noise blended with a falling sine, and a plain noise burst), each started by
// its own hit column and faded out along a blended fade curve. Mono output.
#include <cstdint>

#include "synth/device.h"
#include "synth/shared_tables.h"

namespace velmora {

class DrumGenerator : public Device {
public:
    // Columns: column::drum in format/device_kinds.h (the three hit columns last).
    static constexpr int kColumns = column::drum::noiseHit + 1;

    struct ToneLayer {
        float level = 0.0f;
        float phase = 0.0f;
        float sweepPosition = 0.0f;
        float sweepStep = 0.0f;
        float decayPosition = 0.0f;
        float decayStep = 0.0f;

        // A hit restarts the sweep, the decay and the phase.
        void strike(float hitLevel, float sweep, float decay) {
            level = hitLevel;
            phase = 0.0f;
            sweepPosition = 0.0f;
            decayPosition = 0.0f;
            sweepStep = sweep;
            decayStep = decay;
        }
    };
    // The body is a tone layer blended with noise.
    struct BodyLayer : ToneLayer {
        float blend = 0.0f;
    };
    struct NoiseLayer {
        float level = 0.0f;
        float decayPosition = 0.0f;
        float decayStep = 0.0f;
    };

    // `body` holds `rows` x 17 bytes, column-major.
    DrumGenerator(SharedTables* shared, int rows, const uint8_t* body);

    void onRow() override;
    bool render(float* buffer, int frames, float gain) override;
    // The noise and body layers read the noise pool.
    bool drawsWhileRendering() const override { return true; }

    // Current column values; hit columns stay set until a render consumes them.
    uint8_t current[kColumns] = {};
    ToneLayer tone = {};
    BodyLayer body = {};
    NoiseLayer noise = {};

private:
    void takeHits();
    // fadeCurve with the shape byte's blend; ended curves read 0.
    float curve(uint8_t shape, float position) const;

    SharedTables* shared_ = nullptr;
    RowCursor rows_ = {};
};

} // namespace velmora
