/*
 * A stereo state-variable filter device. Each row latches its columns, and a change to the cutoff
 * or resonance recomputes the left filter's coefficients, which the right filter copies. Each
 * render call with a nonzero mode filters the interleaved buffer in place. It either steps the two
 * StateVariableFilter objects frame by frame or, in SSE2 builds, packs both channels into the two
 * lanes of double registers. Both paths go through filterFramesSettling, answering for each
 * repeated frame whether the states came out bit-identical, and the lane path writes its states
 * back so the next block continues from them.
 */
#include "effects/stereo_filter.h"

#include <cstring>
#include <memory>

#include "engine/device_factory.h"

namespace velmora {

namespace {
namespace col = column::filter;
} // namespace

StereoFilter::StereoFilter(int rows, const uint8_t* body) {
    rows_.table = RowTable::fromColumnMajor(body, rows, kColumns);
}

void StereoFilter::onRow() {
    const uint8_t* row = rows_.next();
    if (!row) return;
    const uint64_t latched = latchColumns(row, current_.data(), kColumns);
    // Bit c of the latched mask marks column c as set by this row, so a row that only changes the
    // mode leaves f and q untouched.
    const uint64_t coefficientColumns = (uint64_t{1} << col::filterCutoff) | (uint64_t{1} << col::filterResonance);
    if ((latched & coefficientColumns) != 0) updateCoefficients();
}

void StereoFilter::updateCoefficients() {
    // The cutoff byte scales linearly by kHertzPerCutoffStep, computed in double and rounded once
    // to float; the resonance is byteUnit of its byte.
    const float cutoff = static_cast<float>(static_cast<double>(current_[col::filterCutoff]) * kHertzPerCutoffStep);
    const float resonance = static_cast<float>(byteUnit(current_[col::filterResonance]));
    left_.setCoefficients(cutoff, resonance);
    // The right filter takes the left's coefficients; its state stays its own.
    right_.f = left_.f;
    right_.q = left_.q;
}

bool StereoFilter::render(float* buffer, int frames, float /*gain*/) {
    // Output 0 passes the input and leaves both states alone.
    if (current_[col::filterMode] == 0) return true;
#if VELMORA_SSE2_KERNELS
    renderLanes(buffer, frames);
#else
    renderPlain(buffer, frames);
#endif
    return true;
}

void StereoFilter::renderPlain(float* buffer, int frames) {
    const int mode = current_[col::filterMode];
    if (mode == 0) return;
    // A constant stretch of input leaves both states as they were once the
    // filters settle: from then on the output is copied.
    filterFramesSettling(buffer, frames, [&](float* frame, bool repeated) {
        if (!repeated) {
            frame[0] = left_.process(frame[0], mode);
            frame[1] = right_.process(frame[1], mode);
            return false;
        }
        // The states are copied before a repeated frame so they can be compared bit for bit
        // afterwards; returning true tells filterFramesSettling that both filters have settled.
        const StateVariableFilter leftBefore = left_;
        const StateVariableFilter rightBefore = right_;
        frame[0] = left_.process(frame[0], mode);
        frame[1] = right_.process(frame[1], mode);
        return sameState(left_, leftBefore) && sameState(right_, rightBefore);
    });
}

#if VELMORA_HAS_SSE2_KERNELS
namespace {

// The left and right filter in the two lanes of a register, as doubles that
// hold float values. Bit-equal doubles mean bit-equal floats: arithmetic never
// yields a signalling NaN, the one value the widening would change.
struct FilterLanes {
    __m128d low = {};
    __m128d high = {};
    __m128d band = {};
    __m128d notch = {};
};

// Rounds each lane to single precision and widens it back, so a double lane holds exactly the
// value a float operation would leave.
__m128d roundToFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// Left goes in lane 0 and right in lane 1, matching frame[0] and frame[1].
__m128d pairOf(float left, float right) { return _mm_set_pd(static_cast<double>(right), static_cast<double>(left)); }

float laneOf(__m128d v, int lane) { return static_cast<float>(_mm_cvtsd_f64(lane == 0 ? v : _mm_unpackhi_pd(v, v))); }

// Reads the frame's two floats as one 64-bit word and widens them, left into lane 0; storeFrame
// narrows them and writes them back the same way.
__m128d loadFrame(const float* frame) {
    long long bits = 0;
    std::memcpy(&bits, frame, sizeof(bits));
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_cvtsi64_si128(bits)));
}

void storeFrame(float* frame, __m128d v) {
    const long long bits = _mm_cvtsi128_si64(_mm_castps_si128(_mm_cvtpd_ps(v)));
    std::memcpy(frame, &bits, sizeof(bits));
}

bool sameLanes(const FilterLanes& a, const FilterLanes& b) {
    auto differ = [](__m128d x, __m128d y) { return _mm_xor_si128(_mm_castpd_si128(x), _mm_castpd_si128(y)); };
    const __m128i diff = _mm_or_si128(_mm_or_si128(differ(a.low, b.low), differ(a.high, b.high)),
                                      _mm_or_si128(differ(a.band, b.band), differ(a.notch, b.notch)));
    // Every byte of the XOR is zero only when all four states are bit-equal in both lanes, so +0
    // and -0 count as different, and a NaN matches only a NaN with the same bits.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

} // namespace

void StereoFilter::renderLanes(float* buffer, int frames) {
    const int mode = current_[col::filterMode];
    if (mode == 0) return;
    // The f, q and unity values stay fixed over the block and are not written back; only the four
    // states change.
    const __m128d fd = pairOf(left_.f, right_.f);
    const __m128d qd = pairOf(left_.q, right_.q);
    const __m128d unity = pairOf(left_.unity, right_.unity);
    const __m128d antiDenormal = _mm_set1_pd(math::kAntiDenormal);
    FilterLanes s;
    s.low = pairOf(left_.low, right_.low);
    s.high = pairOf(left_.high, right_.high);
    s.band = pairOf(left_.band, right_.band);
    s.notch = pairOf(left_.notch, right_.notch);
    // StateVariableFilter::process, one operation and rounding after another.
    auto step = [&](float* frame) {
        const __m128d input = loadFrame(frame);
        // Low advances from the previous band before the input is read; each sum is rounded and
        // then offset by the anti-denormal constant before the next rounding.
        s.low = roundToFloat(_mm_add_pd(roundToFloat(_mm_add_pd(s.low, _mm_mul_pd(fd, s.band))), antiDenormal));
        const __m128d x = roundToFloat(_mm_add_pd(input, antiDenormal));
        const __m128d highRaw = roundToFloat(_mm_sub_pd(_mm_sub_pd(_mm_mul_pd(qd, x), s.low), _mm_mul_pd(qd, s.band)));
        s.high = roundToFloat(_mm_add_pd(highRaw, antiDenormal));
        const __m128d bandRaw = roundToFloat(_mm_add_pd(_mm_mul_pd(fd, s.high), s.band));
        s.band = roundToFloat(_mm_add_pd(bandRaw, antiDenormal));
        const __m128d notchRaw = roundToFloat(_mm_add_pd(s.high, s.low));
        s.notch = roundToFloat(_mm_add_pd(notchRaw, antiDenormal));
        // Modes 1 to 4 select low, high, band or notch; any other nonzero mode writes the unity
        // pair to both sides instead of a filtered value.
        switch (mode) {
        case 1: storeFrame(frame, s.low); break;
        case 2: storeFrame(frame, s.high); break;
        case 3: storeFrame(frame, s.band); break;
        case 4: storeFrame(frame, s.notch); break;
        default: storeFrame(frame, unity); break;
        }
    };
    // The same settling rule as renderPlain.
    filterFramesSettling(buffer, frames, [&](float* frame, bool repeated) {
        if (!repeated) {
            step(frame);
            return false;
        }
        const FilterLanes before = s;
        step(frame);
        return sameLanes(s, before);
    });
    // Narrowing back is exact because each lane holds a float value; without this write-back, the
    // next block would start from the old states.
    left_.low = laneOf(s.low, 0);
    right_.low = laneOf(s.low, 1);
    left_.high = laneOf(s.high, 0);
    right_.high = laneOf(s.high, 1);
    left_.band = laneOf(s.band, 0);
    right_.band = laneOf(s.band, 1);
    left_.notch = laneOf(s.notch, 0);
    right_.notch = laneOf(s.notch, 1);
}
#endif

std::unique_ptr<Device> makeStereoFilter(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                         int /*channels*/) {
    return std::make_unique<StereoFilter>(rows, body);
}

} // namespace velmora
