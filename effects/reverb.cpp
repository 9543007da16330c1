#include "effects/reverb.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#if VELMORA_HAS_SSE2_KERNELS
#include <xmmintrin.h>
#endif

#include "effects/reverb_kernels.h"
#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::reverb;

// The reverb computes in single precision with denormal operands read as
// zero (keeping their sign), as vector arithmetic does in
// denormals-are-zero mode. Results are not flushed: only operands are.
const float kEpsilon = static_cast<float>(math::kAntiDenormal);

float level(uint8_t byte) { return static_cast<float>(byteUnit(byte)); }

bool isDenormalOrZero(float v) { return std::fpclassify(v) == FP_SUBNORMAL || v == 0.0f; }

void advance(int32_t& position, int32_t length) {
    const int32_t next = position + 1;
    position = next == length ? 0 : next;
}

// The scalar twin's arithmetic: each operation reads a denormal operand as
// the zero of its sign and rounds its result to single precision, as one
// lane of the vector version does.
static_assert(FLT_EVAL_METHOD == 0, "float operations must round to single precision");

float operand(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    if ((bits & 0x7f800000u) != 0) return v;
    bits &= 0x80000000u;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
float add(float a, float b) { return operand(a) + operand(b); }
float sub(float a, float b) { return operand(a) - operand(b); }
float mul(float a, float b) { return operand(a) * operand(b); }
float div(float a, float b) { return operand(a) / operand(b); }

#if VELMORA_HAS_SSE2_KERNELS
// The processor's DAZ bit reads denormal operands as zero for every SSE
// operation, exactly as the scalar twin does by hand.
constexpr unsigned kDenormalsAreZero = 0x0040;

// Runs with DAZ set. Kept out of line so that no float operation of the
// caller moves inside the mode change or out of it. Lanes are (comb k left,
// comb k right, comb k + 1 left, comb k + 1 right); every lane performs the
// scalar operations in the scalar order, and the comb outputs are summed one
// comb after the other.
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, noclone))
#endif
void processBlockWithDenormalsAsZero(const ReverbBlock& b) {
    const __m128 damping = _mm_set1_ps(b.damping);
    const __m128 undamped = _mm_sub_ps(_mm_set1_ps(1.0f), damping);
    const __m128 feedback = _mm_set1_ps(b.combFeedback);
    const __m128 allPassFeedback = _mm_set1_ps(b.allPassFeedback);
    const __m128 epsilon = _mm_set1_ps(kEpsilon);
    const __m128 dry = _mm_set1_ps(b.dry);
    const __m128 wet = _mm_set1_ps(b.wet);
    const __m128 gain = _mm_set1_ps(b.gain);
    int32_t* positions = b.positions;

    for (int j = 0; j < b.frames; ++j) {
        float* frame = b.buffer + 2 * static_cast<size_t>(j);
        __m128 x = _mm_setzero_ps();
        if (!b.silentInput) {
            const __m128 in = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(frame)));
            x = _mm_div_ps(_mm_movelh_ps(in, in), gain);
        }

        __m128 sum = _mm_setzero_ps();
        for (int k = 0; k < Reverb::kCombs; k += 2) {
            float* lineA = b.combLines[k] + 2 * static_cast<size_t>(positions[k]);
            float* lineB = b.combLines[k + 1] + 2 * static_cast<size_t>(positions[k + 1]);
            const __m128 y = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(lineA))),
                                          reinterpret_cast<const __m64*>(lineB));
            __m128 store = _mm_load_ps(b.stores + 2 * k);
            store = _mm_add_ps(_mm_mul_ps(store, damping), _mm_mul_ps(y, undamped));
            _mm_store_ps(b.stores + 2 * k, store);
            const __m128 written = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(store, feedback)), epsilon);
            _mm_storel_pi(reinterpret_cast<__m64*>(lineA), written);
            _mm_storeh_pi(reinterpret_cast<__m64*>(lineB), written);
            sum = _mm_add_ps(sum, y);
            sum = _mm_add_ps(sum, _mm_movehl_ps(y, y));
            for (int c = k; c < k + 2; ++c) advance(positions[c], ReverbTuning::combLengths[static_cast<size_t>(c)]);
        }

        __m128 a = sum;
        for (int stage = 0; stage < Reverb::kAllPasses; ++stage) {
            const int index = Reverb::kCombs + stage;
            float* line = b.allPassLines[stage] + 2 * static_cast<size_t>(positions[index]);
            const __m128 v = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(line)));
            _mm_storel_pi(reinterpret_cast<__m64*>(line),
                          _mm_add_ps(_mm_add_ps(a, _mm_mul_ps(v, allPassFeedback)), epsilon));
            a = _mm_sub_ps(v, a);
            advance(positions[index], ReverbTuning::allPassLengths[static_cast<size_t>(stage)]);
        }

        const __m128 mixed = _mm_add_ps(_mm_mul_ps(dry, x), _mm_mul_ps(wet, a));
        _mm_storel_pi(reinterpret_cast<__m64*>(frame), _mm_add_ps(_mm_mul_ps(mixed, gain), epsilon));
    }
}
#endif

} // namespace

void processReverbBlockScalar(const ReverbBlock& b) {
    const float undamped = sub(1.0f, b.damping);
    int32_t* positions = b.positions;
    for (int j = 0; j < b.frames; ++j) {
        float* frame = b.buffer + 2 * static_cast<size_t>(j);
        float x[2] = {0.0f, 0.0f};
        if (!b.silentInput) {
            for (int side = 0; side < 2; ++side) x[side] = div(frame[side], b.gain);
        }

        // Comb bank: every comb reads the value written a comb length ago,
        // damps it into its store and writes the input plus the fed-back store.
        float sum[2] = {0.0f, 0.0f};
        for (int k = 0; k < Reverb::kCombs; ++k) {
            float* line = b.combLines[k] + 2 * static_cast<size_t>(positions[k]);
            for (int side = 0; side < 2; ++side) {
                const float y = line[side];
                float& store = b.stores[2 * k + side];
                store = add(mul(store, b.damping), mul(y, undamped));
                line[side] = add(add(x[side], mul(store, b.combFeedback)), kEpsilon);
                sum[side] = add(sum[side], y);
            }
            advance(positions[k], ReverbTuning::combLengths[static_cast<size_t>(k)]);
        }

        // All-pass chain: each stage's output is the next one's input.
        for (int stage = 0; stage < Reverb::kAllPasses; ++stage) {
            const int index = Reverb::kCombs + stage;
            float* line = b.allPassLines[stage] + 2 * static_cast<size_t>(positions[index]);
            for (int side = 0; side < 2; ++side) {
                const float v = line[side];
                line[side] = add(add(sum[side], mul(v, b.allPassFeedback)), kEpsilon);
                sum[side] = sub(v, sum[side]);
            }
            advance(positions[index], ReverbTuning::allPassLengths[static_cast<size_t>(stage)]);
        }

        for (int side = 0; side < 2; ++side) {
            const float mixed = add(mul(b.dry, x[side]), mul(b.wet, sum[side]));
            frame[side] = add(mul(mixed, b.gain), kEpsilon);
        }
    }
}

#if VELMORA_HAS_SSE2_KERNELS
void processReverbBlockSse2(const ReverbBlock& block) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kDenormalsAreZero);
    processBlockWithDenormalsAsZero(block);
    _mm_setcsr(saved);
}
#endif

Reverb::Reverb(int rows, const uint8_t* body) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
    for (int k = 0; k < kCombs; ++k)
        combLines_[static_cast<size_t>(k)].assign(
            2 * static_cast<size_t>(ReverbTuning::combLengths[static_cast<size_t>(k)]), 0.0f);
    for (int j = 0; j < kAllPasses; ++j)
        allPassLines_[static_cast<size_t>(j)].assign(
            2 * static_cast<size_t>(ReverbTuning::allPassLengths[static_cast<size_t>(j)]), 0.0f);
}

void Reverb::onRow() {
    if (const uint8_t* row = rows_.next()) latchColumns(row, current_.data(), kColumns);
}

Reverb::Settings Reverb::deriveSettings() const {
    Settings settings;
    settings.dry = level(current_[col::reverbDry]);
    const double wet = byteUnit(current_[col::reverbWet]);
    settings.wet = static_cast<float>(wet * wet);
    settings.combFeedback = level(current_[col::reverbCombFeedback]);
    settings.damping = level(current_[col::reverbCombDamping]);
    settings.allPassFeedback = level(current_[col::reverbAllPassFeedback]);
    return settings;
}

bool Reverb::render(float* buffer, int frames, float gain) {
    const Settings s = deriveSettings();
    ReverbBlock b;
    b.buffer = buffer;
    b.frames = frames;
    b.gain = gain;
    // The mix pass always passes 1.0. A zero gain would divide the input by
    // zero and fill the lines with infinities for good; the input is taken
    // as silence instead (the output, scaled by 0, is then only 1e-24).
    b.silentInput = isDenormalOrZero(gain);
    b.damping = s.damping;
    b.combFeedback = s.combFeedback;
    b.allPassFeedback = s.allPassFeedback;
    b.dry = s.dry;
    b.wet = s.wet;
    for (int k = 0; k < kCombs; ++k) b.combLines[k] = combLines_[static_cast<size_t>(k)].data();
    for (int j = 0; j < kAllPasses; ++j) b.allPassLines[j] = allPassLines_[static_cast<size_t>(j)].data();
    b.stores = stores_.data();
    b.positions = positions_.data();

#if VELMORA_SSE2_KERNELS
    processReverbBlockSse2(b);
#else
    processReverbBlockScalar(b);
#endif
    return true;
}

std::unique_ptr<Device> makeReverb(const DeviceContext& /*context*/, int rows, const uint8_t* body, int /*channels*/) {
    return std::make_unique<Reverb>(rows, body);
}

} // namespace velmora
