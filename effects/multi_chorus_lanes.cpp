/*
 * Runs one chorus voice over a run of frames of one channel. Each frame turns the voice's sine
 * into a delay and reads two neighbouring line samples, interpolating between them. It mixes the
 * wet tap with the dry input, writes y times feedback plus input back at the write slot and
 * advances it, and adds y into run.sum. voiceFrame is the reference. The SSE2 and AVX2 versions
 * handle two or four frames at once, rounding at the same points. They hand any group that might
 * read its own writes back to voiceFrame, so every version yields the same bits. runVoice picks
 * the version.
 */
#include "effects/multi_chorus_lanes.h"

#if VELMORA_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace velmora::chorus {

namespace {

// The C++ remainder keeps the dividend's sign, so a negative result is shifted up once; e.g. -5
// becomes kLineLength - 5.
int32_t wrapIndex(int64_t index) {
    const int64_t wrapped = index % kLineLength;
    return static_cast<int32_t>(wrapped < 0 ? wrapped + kLineLength : wrapped);
}

// wrapIndex for the common case of an index less than one line away.
int32_t wrapIndexFast(int64_t index) {
    // These two cases cover indices within one line of the range and avoid a 64-bit division.
    if (index >= 0 && index < kLineLength) return static_cast<int32_t>(index);
    if (index < 0 && index >= -kLineLength) return static_cast<int32_t>(index + kLineLength);
    return wrapIndex(index);
}

// Frame j of the run for one voice: the reference every version follows.
inline void voiceFrame(ChannelRun& run, VoiceRun& voice, int j) {
    // The sum is formed in double and rounded to float, the same round trip the vector versions
    // make with their float conversions.
    const float delay =
        static_cast<float>(static_cast<double>(voice.depth) * voice.sines[j] + 1.0 + static_cast<double>(voice.base));
    const int64_t whole = static_cast<int64_t>(math::floorFast(static_cast<double>(delay)));
    const float fraction = static_cast<float>(static_cast<double>(delay) - static_cast<double>(whole));

    // The weight goes to the newer neighbour (written whole - 1 frames ago).
    const int32_t olderIndex = wrapIndexFast(static_cast<int64_t>(voice.write) - whole);
    // The newer neighbour wraps from the last slot to slot 0 without a division.
    const int32_t newerIndex = olderIndex + 1 == kLineLength ? 0 : olderIndex + 1;
    const double older = static_cast<double>(voice.line[olderIndex]);
    const double newer = static_cast<double>(voice.line[newerIndex]);
    // For example, a delay of 3.25 gives whole 3 and fraction 0.25: older is write - 3, newer is
    // write - 2, and the tap is older plus a quarter of their difference.
    const double tap = older + (newer - older) * static_cast<double>(fraction);
    const float y = static_cast<float>(tap * static_cast<double>(run.wet) + run.dry[j]);

    // The line slot is overwritten only after both reads of this frame, matching the order the
    // vector groups keep.
    voice.line[voice.write] =
        static_cast<float>(static_cast<double>(y) * static_cast<double>(run.feedback) + run.input[j]);
    voice.write = voice.write + 1 == kLineLength ? 0 : voice.write + 1;
    run.sum[j] = static_cast<float>(static_cast<double>(run.sum[j]) + static_cast<double>(y));
}

} // namespace

// Fastest and scalar always exist; sse2 depends only on the build, while avx2 needs the build and
// a processor check at run time.
bool hasKernel(Kernel kernel) {
    switch (kernel) {
    case Kernel::fastest:
    case Kernel::scalar: return true;
    case Kernel::sse2: return VELMORA_HAS_SSE2_KERNELS != 0;
    case Kernel::avx2:
#if VELMORA_HAS_AVX2_KERNELS
        return math::processorHasAvx2();
#else
        return false;
#endif
    }
    // Reached only for a value outside the enumerators.
    return false;
}

VELMORA_KEEP_WHOLE void runVoiceScalar(ChannelRun& run, VoiceRun& voice) {
    for (int j = 0; j < run.frames; ++j) voiceFrame(run, voice, j);
}

// In the vector versions a group of frames whose wholes all exceed the lane
// count and are at most one line reads nothing the group itself writes, so
// all its reads can come first. Other groups go frame by frame, among them
// any delay beyond the 32-bit rounding conversion (which gives INT32_MIN,
// and so a negative whole); within its range that conversion gives the
// 64-bit one's value.

#if VELMORA_HAS_SSE2_KERNELS

VELMORA_KEEP_WHOLE void runVoiceSse2(ChannelRun& run, VoiceRun& voice) {
    const __m128d depth = _mm_set1_pd(static_cast<double>(voice.depth));
    const __m128d base = _mm_set1_pd(static_cast<double>(voice.base));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d wet = _mm_set1_pd(static_cast<double>(run.wet));
    const __m128d feedback = _mm_set1_pd(static_cast<double>(run.feedback));
    const __m128i length = _mm_set1_epi32(kLineLength);
    // Lanes pass only with a whole above 2 and at most kLineLength, the range in which the pair's
    // reads cannot touch the two slots the pair writes.
    const __m128i shortest = _mm_set1_epi32(2);
    const __m128i longest = _mm_set1_epi32(kLineLength + 1);
    const __m128i laneOffsets = _mm_setr_epi32(0, 1, 0, 0);
    float* line = voice.line;
    int j = 0;
    for (; j + 1 < run.frames; j += 2) {
        const __m128d delay = _mm_cvtps_pd(
            _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(_mm_mul_pd(depth, _mm_loadu_pd(voice.sines + j)), one), base)));
        // math::floorFast: round(2 delay - 0.5) shifted right by one bit.
        const __m128i whole = _mm_srai_epi32(_mm_cvtpd_epi32(_mm_sub_pd(_mm_mul_pd(two, delay), half)), 1);
        const __m128i inReach = _mm_and_si128(_mm_cmpgt_epi32(whole, shortest), _mm_cmplt_epi32(whole, longest));
        // The two low mask bits belong to the pair's lanes; any lane out of reach sends the pair
        // through voiceFrame.
        if ((_mm_movemask_ps(_mm_castsi128_ps(inReach)) & 3) != 3) {
            voiceFrame(run, voice, j);
            voiceFrame(run, voice, j + 1);
            continue;
        }
        // The fraction is rounded through float, as the scalar version does.
        const __m128d fraction = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(delay, _mm_cvtepi32_pd(whole))));
        // The frames' write positions (the last may be one past the end)
        // less the delay, wrapped into the line.
        const __m128i position = _mm_add_epi32(_mm_set1_epi32(voice.write), laneOffsets);
        __m128i olderIndex = _mm_sub_epi32(position, whole);
        // Since whole is at most kLineLength, one addition of the length wraps any negative index.
        olderIndex = _mm_add_epi32(olderIndex, _mm_and_si128(_mm_cmplt_epi32(olderIndex, _mm_setzero_si128()), length));
        __m128i newerIndex = _mm_add_epi32(olderIndex, _mm_set1_epi32(1));
        // A newer index equal to the length becomes 0.
        newerIndex = _mm_andnot_si128(_mm_cmpeq_epi32(newerIndex, length), newerIndex);
        const int32_t older0 = _mm_cvtsi128_si32(olderIndex);
        const int32_t older1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(olderIndex, 1));
        const int32_t newer0 = _mm_cvtsi128_si32(newerIndex);
        const int32_t newer1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(newerIndex, 1));
        // Each frame's two samples are loaded singly and paired, then widened to double.
        const __m128d older = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(line + older0), _mm_load_ss(line + older1)));
        const __m128d newer = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(line + newer0), _mm_load_ss(line + newer1)));

        const __m128d tap = _mm_add_pd(older, _mm_mul_pd(_mm_sub_pd(newer, older), fraction));
        // y is rounded to float before use, so feedback and the sum see the same value as in
        // voiceFrame.
        const __m128d y = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(tap, wet), _mm_loadu_pd(run.dry + j))));
        const __m128 written = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(y, feedback), _mm_loadu_pd(run.input + j)));
        const __m128d sum =
            _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(run.sum + j))));
        // The two floats of run.sum are loaded and stored as one 64-bit value.
        _mm_storel_pi(reinterpret_cast<__m64*>(run.sum + j), _mm_cvtpd_ps(_mm_add_pd(sum, y)));

        // When both slots fit before the end they are stored together; otherwise the first goes in
        // the last slot, the second in slot 0, and write becomes 1.
        if (voice.write + 2 <= kLineLength) {
            _mm_storel_pi(reinterpret_cast<__m64*>(line + voice.write), written);
            voice.write = voice.write + 2 == kLineLength ? 0 : voice.write + 2;
        } else {
            _mm_store_ss(line + voice.write, written);
            _mm_store_ss(line, _mm_shuffle_ps(written, written, 1));
            voice.write = 1;
        }
    }
    // An odd last frame runs through the reference.
    if (j < run.frames) voiceFrame(run, voice, j);
}

#endif

#if VELMORA_HAS_AVX2_KERNELS

// The SSE2 run four frames at a time. AVX2 brings no fused multiply-add, so
// every product is rounded before it is added, as in the scalar version.
__attribute__((target("avx2"))) VELMORA_KEEP_WHOLE void runVoiceAvx2(ChannelRun& run, VoiceRun& voice) {
    const __m256d depth = _mm256_set1_pd(static_cast<double>(voice.depth));
    const __m256d base = _mm256_set1_pd(static_cast<double>(voice.base));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d wet = _mm256_set1_pd(static_cast<double>(run.wet));
    const __m256d feedback = _mm256_set1_pd(static_cast<double>(run.feedback));
    const __m128i length = _mm_set1_epi32(kLineLength);
    // With four lanes, a whole must exceed 4 for the group's reads to stay clear of its own four
    // writes.
    const __m128i shortest = _mm_set1_epi32(4);
    const __m128i longest = _mm_set1_epi32(kLineLength + 1);
    const __m128i laneOffsets = _mm_setr_epi32(0, 1, 2, 3);
    float* line = voice.line;
    int j = 0;
    for (; j + 3 < run.frames; j += 4) {
        const __m256d delay = _mm256_cvtps_pd(_mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(depth, _mm256_loadu_pd(voice.sines + j)), one), base)));
        const __m128i whole = _mm_srai_epi32(_mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_mul_pd(two, delay), half)), 1);
        const __m128i inReach = _mm_and_si128(_mm_cmpgt_epi32(whole, shortest), _mm_cmplt_epi32(whole, longest));
        // All four lanes must be in reach; one failure sends the four frames through voiceFrame in
        // order.
        if (_mm_movemask_ps(_mm_castsi128_ps(inReach)) != 15) {
            for (int i = 0; i < 4; ++i) voiceFrame(run, voice, j + i);
            continue;
        }
        const __m256d fraction = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(delay, _mm256_cvtepi32_pd(whole))));
        const __m128i position = _mm_add_epi32(_mm_set1_epi32(voice.write), laneOffsets);
        __m128i olderIndex = _mm_sub_epi32(position, whole);
        olderIndex = _mm_add_epi32(olderIndex, _mm_and_si128(_mm_cmplt_epi32(olderIndex, _mm_setzero_si128()), length));
        __m128i newerIndex = _mm_add_epi32(olderIndex, _mm_set1_epi32(1));
        newerIndex = _mm_andnot_si128(_mm_cmpeq_epi32(newerIndex, length), newerIndex);
        // The indices are spilled to arrays so each sample can be loaded by index.
        alignas(16) int32_t olders[4];
        alignas(16) int32_t newers[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(olders), olderIndex);
        _mm_store_si128(reinterpret_cast<__m128i*>(newers), newerIndex);
        const __m256d older =
            _mm256_cvtps_pd(_mm_setr_ps(line[olders[0]], line[olders[1]], line[olders[2]], line[olders[3]]));
        const __m256d newer =
            _mm256_cvtps_pd(_mm_setr_ps(line[newers[0]], line[newers[1]], line[newers[2]], line[newers[3]]));

        const __m256d tap = _mm256_add_pd(older, _mm256_mul_pd(_mm256_sub_pd(newer, older), fraction));
        const __m256d y =
            _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(tap, wet), _mm256_loadu_pd(run.dry + j))));
        const __m128 written =
            _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(y, feedback), _mm256_loadu_pd(run.input + j)));
        _mm_storeu_ps(run.sum + j, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(run.sum + j)), y)));

        // Four slots that fit are stored at once; near the end each value is stored singly,
        // wrapping write to 0 where needed.
        if (voice.write + 4 <= kLineLength) {
            _mm_storeu_ps(line + voice.write, written);
            voice.write = voice.write + 4 == kLineLength ? 0 : voice.write + 4;
        } else {
            alignas(16) float values[4];
            _mm_store_ps(values, written);
            for (int i = 0; i < 4; ++i) {
                line[voice.write] = values[i];
                voice.write = voice.write + 1 == kLineLength ? 0 : voice.write + 1;
            }
        }
    }
    // Up to three trailing frames run through the reference.
    for (; j < run.frames; ++j) voiceFrame(run, voice, j);
}

#endif

void runVoice(Kernel kernel, ChannelRun& run, VoiceRun& voice) {
    // A request for fastest, or for a version this build or processor lacks, is replaced before
    // dispatch.
    if (kernel == Kernel::fastest || !hasKernel(kernel)) {
#if VELMORA_SSE2_KERNELS
        kernel = hasKernel(Kernel::avx2) ? Kernel::avx2 : Kernel::sse2;
#else
        kernel = Kernel::scalar;
#endif
    }
    switch (kernel) {
#if VELMORA_HAS_AVX2_KERNELS
    case Kernel::avx2: runVoiceAvx2(run, voice); return;
#endif
#if VELMORA_HAS_SSE2_KERNELS
    case Kernel::sse2: runVoiceSse2(run, voice); return;
#endif
    // A version not compiled in falls through to the scalar loop.
    default: break;
    }
    runVoiceScalar(run, voice);
}

} // namespace velmora::chorus
