/*
 * Fills a CoefficientRun with one set of biquad coefficients per frame from an array of cutoffs,
 * by three routes that compute what coefficientsFor computes. The scalar route calls
 * coefficientsFor frame by frame. The SSE2 route takes two frames per loop and the AVX2 route
 * four, each lane following the scalar steps: scale the cutoff to a float w0, reduce it by
 * quadrant, evaluate the sine and cosine polynomials, fall back to math::sineF and math::cosineF
 * where a lane fails the range or rounding check, then form the mode's numerators and divide by
 * a0. Frames left after the last full group go through coefficientsFor and storeFrame.
 */
#include "instruments/unison_filter_run.h"

#if VELMORA_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace velmora::unison {

namespace {

// Writes one frame's five coefficients into entry j of each array of the run; used by the scalar
// route and for the frames left over by the vector routes.
void storeFrame(const Coefficients& c, int j, CoefficientRun& out) {
    out.b0[j] = c.b0;
    out.b1[j] = c.b1;
    out.b2[j] = c.b2;
    out.a1[j] = c.a1;
    out.a2[j] = c.a2;
}

// The Taylor coefficients of the fast sine and cosine, innermost first.
constexpr double kSineTerms[8] = {
    1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
    1.0 / 362880.0,          -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0};
constexpr double kCosineTerms[8] = {1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0,
                                    1.0 / 40320.0,          -1.0 / 720.0,         1.0 / 24.0,        -0.5};

} // namespace

// Frames are independent, so entry j depends only on cutoff[j], mode and q; frames must not exceed
// kRunFrames or the writes overrun the run's arrays.
VELMORA_KEEP_WHOLE void runCoefficientsScalar(int mode, float q, const double* cutoff, int frames,
                                              CoefficientRun& out) {
    for (int j = 0; j < frames; ++j) storeFrame(coefficientsFor(mode, cutoff[j], q), j, out);
}

#if VELMORA_HAS_SSE2_KERNELS

// Two frames per iteration, one per double lane; all lanes share mode and q, so the switch below
// runs once per pair.
VELMORA_KEEP_WHOLE void runCoefficientsSse2(int mode, float q, const double* cutoff, int frames, CoefficientRun& out) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d twiceQ = _mm_set1_pd(2.0 * static_cast<double>(q));
    const __m128i oddQuadrant = _mm_set1_epi32(1);
    int j = 0;
    for (; j + 1 < frames; j += 2) {
        // Multiply, then divide, in double, in the same order as coefficientsFor, then round to
        // float (w0) and widen back, so d is exactly the float w0 the scalar passes to its sine
        // and cosine.
        const __m128d scaled =
            _mm_div_pd(_mm_mul_pd(_mm_set1_pd(static_cast<double>(6.2831855f)), _mm_loadu_pd(cutoff + j)),
                       _mm_set1_pd(static_cast<double>(kSampleRate)));
        const __m128 w0 = _mm_cvtpd_ps(scaled);
        const __m128d d = _mm_cvtps_pd(w0);
        // Clearing the sign bit (andnot with -0.0) gives |d|; a lane above kLimit, or a NaN, fails
        // this compare and later takes the exact functions.
        const __m128d inRange = _mm_cmple_pd(_mm_andnot_pd(sign, d), _mm_set1_pd(math::trig::kLimit));

        // math::trig::sinCos, lane by lane.
        const __m128i n = _mm_cvtpd_epi32(_mm_mul_pd(d, _mm_set1_pd(math::trig::kTwoOverPi)));
        // n is d * kTwoOverPi converted to int32 under the current rounding mode; r then removes n
        // times each of the three kHalfPi parts one subtraction at a time, in the scalar's order.
        const __m128d nd = _mm_cvtepi32_pd(n);
        const __m128d r = _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(d, _mm_mul_pd(nd, _mm_set1_pd(math::trig::kHalfPi1))),
                                                _mm_mul_pd(nd, _mm_set1_pd(math::trig::kHalfPi2))),
                                     _mm_mul_pd(nd, _mm_set1_pd(math::trig::kHalfPi3)));
        const __m128d r2 = _mm_mul_pd(r, r);
        // Horner's rule in r2, starting from the innermost term: after the loop the sine is r + r
        // * (r2 * sp) and the cosine 1 + r2 * cp.
        __m128d sp = _mm_set1_pd(kSineTerms[0]);
        __m128d cp = _mm_set1_pd(kCosineTerms[0]);
        for (int t = 1; t < 8; ++t) {
            sp = _mm_add_pd(_mm_set1_pd(kSineTerms[t]), _mm_mul_pd(r2, sp));
            cp = _mm_add_pd(_mm_set1_pd(kCosineTerms[t]), _mm_mul_pd(r2, cp));
        }
        // Where r is zero the sine takes r itself, as the scalar does; elsewhere it takes the
        // polynomial.
        const __m128d rIsZero = _mm_cmpeq_pd(r, _mm_setzero_pd());
        const __m128d sr =
            _mm_or_pd(_mm_and_pd(rIsZero, r), _mm_andnot_pd(rIsZero, _mm_add_pd(r, _mm_mul_pd(r, _mm_mul_pd(r2, sp)))));
        const __m128d cr = _mm_add_pd(one, _mm_mul_pd(r2, cp));
        // Quadrant n: odd ones swap sine and cosine; the sine is negated in
        // quadrants 2 and 3 (bit 1), the cosine in 1 and 2 (bit 1 xor bit 0).
        const __m128i nn = _mm_shuffle_epi32(n, _MM_SHUFFLE(1, 1, 0, 0));
        // nn holds each frame's n in both 32-bit halves of its 64-bit lane, so a 32-bit compare of
        // n & 1 sets the whole lane when the quadrant is odd.
        const __m128d swap = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(nn, oddQuadrant), oddQuadrant));
        // Shifting left by 62 moves bit 1 of n into the lane's sign bit, and by 63 moves bit 0
        // there; the other bits shifted in are dropped by the masks below.
        const __m128i bit1 = _mm_slli_epi64(nn, 62);
        const __m128i bit0 = _mm_slli_epi64(nn, 63);
        // Masking with -0.0 keeps only the sign bit, so the xor below flips the sign where it is
        // set. Example: n = 3 swaps, negates the sine (bit 1 set) and keeps the cosine (1 xor 1 =
        // 0); n = 2 negates both.
        const __m128d negateSine = _mm_and_pd(_mm_castsi128_pd(bit1), sign);
        const __m128d negateCosine = _mm_and_pd(_mm_castsi128_pd(_mm_xor_si128(bit1, bit0)), sign);
        // Select by mask: and/andnot/or takes cr where swap is all ones and sr elsewhere, then the
        // xor applies the quadrant's sign.
        const __m128d s = _mm_xor_pd(_mm_or_pd(_mm_and_pd(swap, cr), _mm_andnot_pd(swap, sr)), negateSine);
        const __m128d c = _mm_xor_pd(_mm_or_pd(_mm_and_pd(swap, sr), _mm_andnot_pd(swap, cr)), negateCosine);

        // math::trig::roundsSafely for both; the other lanes take the exact functions.
        const __m128d below = _mm_set1_pd(1.0 - 0x1p-40);
        const __m128d above = _mm_set1_pd(1.0 + 0x1p-40);
        // A value is taken as safe when scaling it just below and just above 1 rounds to the same
        // float. The conversion puts the pair in the low two float lanes and zeros the upper two,
        // so those compare equal and are dropped by the two-bit mask below.
        const __m128 sineSafe = _mm_cmpeq_ps(_mm_cvtpd_ps(_mm_mul_pd(s, below)), _mm_cvtpd_ps(_mm_mul_pd(s, above)));
        const __m128 cosineSafe = _mm_cmpeq_ps(_mm_cvtpd_ps(_mm_mul_pd(c, below)), _mm_cvtpd_ps(_mm_mul_pd(c, above)));
        // Bit k is set when frame j + k is in range and both its sine and cosine round safely; 3
        // means both frames keep the vector results.
        const int safe = _mm_movemask_pd(inRange) & _mm_movemask_ps(_mm_and_ps(sineSafe, cosineSafe));
        __m128 sn = _mm_cvtpd_ps(s);
        __m128 cs = _mm_cvtpd_ps(c);
        // Lanes go through memory so that only the failing ones are replaced, each with the exact
        // functions of the same float w0; lanes 2 and 3 are stored but never read.
        if (safe != 3) {
            alignas(16) float w0Lanes[4];
            alignas(16) float snLanes[4];
            alignas(16) float csLanes[4];
            _mm_store_ps(w0Lanes, w0);
            _mm_store_ps(snLanes, sn);
            _mm_store_ps(csLanes, cs);
            for (int lane = 0; lane < 2; ++lane) {
                if ((safe >> lane) & 1) continue;
                snLanes[lane] = math::sineF(w0Lanes[lane]);
                csLanes[lane] = math::cosineF(w0Lanes[lane]);
            }
            sn = _mm_load_ps(snLanes);
            cs = _mm_load_ps(csLanes);
        }

        // From here the pair follows coefficientsFor in double: sine and cosine widened from
        // float, alpha divided by 2q and rounded to float and back as the scalar's float alpha is.
        const __m128d snD = _mm_cvtps_pd(sn);
        const __m128d csD = _mm_cvtps_pd(cs);
        const __m128d alphaD = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_div_pd(snD, twiceQ)));
        const __m128d a0 = _mm_add_pd(one, alphaD);
        const __m128d na1 = _mm_mul_pd(_mm_set1_pd(-2.0), csD);
        const __m128d na2 = _mm_sub_pd(one, alphaD);
        __m128d nb0 = _mm_setzero_pd();
        __m128d nb1 = _mm_setzero_pd();
        __m128d nb2 = _mm_setzero_pd();
        // Mode is the same for every lane; a mode outside 1..6 leaves all three numerators at
        // zero, as in the scalar switch.
        switch (mode) {
        case 1:
            nb0 = _mm_div_pd(_mm_sub_pd(one, csD), two);
            nb1 = _mm_sub_pd(one, csD);
            nb2 = _mm_div_pd(_mm_sub_pd(one, csD), two);
            break;
        case 2:
            nb0 = _mm_div_pd(_mm_add_pd(one, csD), two);
            // Xor with -0.0 flips the sign bit, matching the scalar's unary minus on 1 + cs.
            nb1 = _mm_xor_pd(_mm_add_pd(one, csD), sign);
            nb2 = _mm_div_pd(_mm_add_pd(one, csD), two);
            break;
        case 3:
            nb0 = _mm_div_pd(snD, two);
            // Negating nb0 by its sign bit matches the scalar's -nb0, including the sign a NaN
            // ends up with.
            nb2 = _mm_xor_pd(nb0, sign);
            break;
        case 4:
            nb0 = alphaD;
            nb2 = _mm_xor_pd(alphaD, sign);
            break;
        case 5:
            nb0 = one;
            nb1 = _mm_mul_pd(_mm_set1_pd(-2.0), csD);
            nb2 = one;
            break;
        case 6:
            nb0 = _mm_sub_pd(one, alphaD);
            nb1 = _mm_mul_pd(_mm_set1_pd(-2.0), csD);
            nb2 = _mm_add_pd(one, alphaD);
            break;
        default: break;
        }
        // storel_pi writes only the low two floats, entries j and j + 1; it takes an __m64 pointer
        // and needs no alignment.
        _mm_storel_pi(reinterpret_cast<__m64*>(out.b0 + j), _mm_cvtpd_ps(_mm_div_pd(nb0, a0)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out.b1 + j), _mm_cvtpd_ps(_mm_div_pd(nb1, a0)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out.b2 + j), _mm_cvtpd_ps(_mm_div_pd(nb2, a0)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out.a1 + j), _mm_cvtpd_ps(_mm_div_pd(na1, a0)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out.a2 + j), _mm_cvtpd_ps(_mm_div_pd(na2, a0)));
    }
    // With an odd frame count one frame is left; it goes through the scalar path.
    if (j < frames) storeFrame(coefficientsFor(mode, cutoff[j], q), j, out);
}

#endif

#if VELMORA_HAS_AVX2_KERNELS

// The SSE2 run four frames at a time. AVX2 brings no fused multiply-add, so
// every product is rounded before it is added, as in the scalar version.
__attribute__((target("avx2"))) VELMORA_KEEP_WHOLE void runCoefficientsAvx2(int mode, float q, const double* cutoff,
                                                                            int frames, CoefficientRun& out) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d twiceQ = _mm256_set1_pd(2.0 * static_cast<double>(q));
    // 64-bit ones, because nn below widens each quadrant count to a full 64-bit lane.
    const __m256i oddQuadrant = _mm256_set1_epi64x(1);
    int j = 0;
    // Four frames per iteration, one per double lane; up to three remaining frames go through the
    // scalar loop at the end.
    for (; j + 3 < frames; j += 4) {
        const __m256d scaled =
            _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(static_cast<double>(6.2831855f)), _mm256_loadu_pd(cutoff + j)),
                          _mm256_set1_pd(static_cast<double>(kSampleRate)));
        // Narrowing four doubles fills all four float lanes, so here every float lane carries a
        // frame.
        const __m128 w0 = _mm256_cvtpd_ps(scaled);
        const __m256d d = _mm256_cvtps_pd(w0);
        const __m256d inRange =
            _mm256_cmp_pd(_mm256_andnot_pd(sign, d), _mm256_set1_pd(math::trig::kLimit), _CMP_LE_OQ);

        // Four quadrant counts, one per frame, converted under the current rounding mode as in the
        // SSE2 route.
        const __m128i n = _mm256_cvtpd_epi32(_mm256_mul_pd(d, _mm256_set1_pd(math::trig::kTwoOverPi)));
        const __m256d nd = _mm256_cvtepi32_pd(n);
        const __m256d r =
            _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(d, _mm256_mul_pd(nd, _mm256_set1_pd(math::trig::kHalfPi1))),
                                        _mm256_mul_pd(nd, _mm256_set1_pd(math::trig::kHalfPi2))),
                          _mm256_mul_pd(nd, _mm256_set1_pd(math::trig::kHalfPi3)));
        const __m256d r2 = _mm256_mul_pd(r, r);
        __m256d sp = _mm256_set1_pd(kSineTerms[0]);
        __m256d cp = _mm256_set1_pd(kCosineTerms[0]);
        for (int t = 1; t < 8; ++t) {
            sp = _mm256_add_pd(_mm256_set1_pd(kSineTerms[t]), _mm256_mul_pd(r2, sp));
            cp = _mm256_add_pd(_mm256_set1_pd(kCosineTerms[t]), _mm256_mul_pd(r2, cp));
        }
        const __m256d rIsZero = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_EQ_OQ);
        // blendv takes its second operand where the mask is set: r where r is zero, the polynomial
        // elsewhere.
        const __m256d sr = _mm256_blendv_pd(_mm256_add_pd(r, _mm256_mul_pd(r, _mm256_mul_pd(r2, sp))), r, rIsZero);
        const __m256d cr = _mm256_add_pd(one, _mm256_mul_pd(r2, cp));
        // Sign-extending each 32-bit count to 64 bits makes the per-lane compare and shifts work
        // without the shuffle the SSE2 route needs.
        const __m256i nn = _mm256_cvtepi32_epi64(n);
        const __m256d swap = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(nn, oddQuadrant), oddQuadrant));
        const __m256i bit1 = _mm256_slli_epi64(nn, 62);
        const __m256i bit0 = _mm256_slli_epi64(nn, 63);
        const __m256d negateSine = _mm256_and_pd(_mm256_castsi256_pd(bit1), sign);
        const __m256d negateCosine = _mm256_and_pd(_mm256_castsi256_pd(_mm256_xor_si256(bit1, bit0)), sign);
        // Takes cr where the quadrant is odd and sr elsewhere; the cosine is the mirror selection.
        const __m256d s = _mm256_xor_pd(_mm256_blendv_pd(sr, cr, swap), negateSine);
        const __m256d c = _mm256_xor_pd(_mm256_blendv_pd(cr, sr, swap), negateCosine);

        const __m256d below = _mm256_set1_pd(1.0 - 0x1p-40);
        const __m256d above = _mm256_set1_pd(1.0 + 0x1p-40);
        const __m128 sineSafe =
            _mm_cmpeq_ps(_mm256_cvtpd_ps(_mm256_mul_pd(s, below)), _mm256_cvtpd_ps(_mm256_mul_pd(s, above)));
        const __m128 cosineSafe =
            _mm_cmpeq_ps(_mm256_cvtpd_ps(_mm256_mul_pd(c, below)), _mm256_cvtpd_ps(_mm256_mul_pd(c, above)));
        // All four float lanes carry frames, so the four-bit masks combine directly and 15 means
        // every frame kept the vector results.
        const int safe = _mm256_movemask_pd(inRange) & _mm_movemask_ps(_mm_and_ps(sineSafe, cosineSafe));
        __m128 sn = _mm256_cvtpd_ps(s);
        __m128 cs = _mm256_cvtpd_ps(c);
        // Failing frames are replaced one at a time with the exact functions of their float w0, so
        // one bad lane costs only that frame.
        if (safe != 15) {
            alignas(16) float w0Lanes[4];
            alignas(16) float snLanes[4];
            alignas(16) float csLanes[4];
            _mm_store_ps(w0Lanes, w0);
            _mm_store_ps(snLanes, sn);
            _mm_store_ps(csLanes, cs);
            for (int lane = 0; lane < 4; ++lane) {
                if ((safe >> lane) & 1) continue;
                snLanes[lane] = math::sineF(w0Lanes[lane]);
                csLanes[lane] = math::cosineF(w0Lanes[lane]);
            }
            sn = _mm_load_ps(snLanes);
            cs = _mm_load_ps(csLanes);
        }

        const __m256d snD = _mm256_cvtps_pd(sn);
        const __m256d csD = _mm256_cvtps_pd(cs);
        const __m256d alphaD = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(snD, twiceQ)));
        const __m256d a0 = _mm256_add_pd(one, alphaD);
        const __m256d na1 = _mm256_mul_pd(_mm256_set1_pd(-2.0), csD);
        const __m256d na2 = _mm256_sub_pd(one, alphaD);
        __m256d nb0 = _mm256_setzero_pd();
        __m256d nb1 = _mm256_setzero_pd();
        __m256d nb2 = _mm256_setzero_pd();
        switch (mode) {
        case 1:
            nb0 = _mm256_div_pd(_mm256_sub_pd(one, csD), two);
            nb1 = _mm256_sub_pd(one, csD);
            nb2 = _mm256_div_pd(_mm256_sub_pd(one, csD), two);
            break;
        case 2:
            nb0 = _mm256_div_pd(_mm256_add_pd(one, csD), two);
            nb1 = _mm256_xor_pd(_mm256_add_pd(one, csD), sign);
            nb2 = _mm256_div_pd(_mm256_add_pd(one, csD), two);
            break;
        case 3:
            nb0 = _mm256_div_pd(snD, two);
            nb2 = _mm256_xor_pd(nb0, sign);
            break;
        case 4:
            nb0 = alphaD;
            nb2 = _mm256_xor_pd(alphaD, sign);
            break;
        case 5:
            nb0 = one;
            nb1 = _mm256_mul_pd(_mm256_set1_pd(-2.0), csD);
            nb2 = one;
            break;
        case 6:
            nb0 = _mm256_sub_pd(one, alphaD);
            nb1 = _mm256_mul_pd(_mm256_set1_pd(-2.0), csD);
            nb2 = _mm256_add_pd(one, alphaD);
            break;
        default: break;
        }
        // Four floats per array, entries j to j + 3, with unaligned stores.
        _mm_storeu_ps(out.b0 + j, _mm256_cvtpd_ps(_mm256_div_pd(nb0, a0)));
        _mm_storeu_ps(out.b1 + j, _mm256_cvtpd_ps(_mm256_div_pd(nb1, a0)));
        _mm_storeu_ps(out.b2 + j, _mm256_cvtpd_ps(_mm256_div_pd(nb2, a0)));
        _mm_storeu_ps(out.a1 + j, _mm256_cvtpd_ps(_mm256_div_pd(na1, a0)));
        _mm_storeu_ps(out.a2 + j, _mm256_cvtpd_ps(_mm256_div_pd(na2, a0)));
    }
    // Covers the zero to three frames left after the last group of four.
    for (; j < frames; ++j) storeFrame(coefficientsFor(mode, cutoff[j], q), j, out);
}

#endif

// Where AVX2 kernels are built in, the processor is asked on each call and AVX2 is used if
// present; otherwise the SSE2 route runs, or the scalar route where SSE2 kernels are not enabled.
void runCoefficients(int mode, float q, const double* cutoff, int frames, CoefficientRun& out) {
#if VELMORA_SSE2_KERNELS
#if VELMORA_HAS_AVX2_KERNELS
    // Callers need not check the processor themselves; this test keeps runCoefficientsAvx2 off
    // processors without AVX2.
    if (math::processorHasAvx2()) {
        runCoefficientsAvx2(mode, q, cutoff, frames, out);
        return;
    }
#endif
    runCoefficientsSse2(mode, q, cutoff, frames, out);
#else
    runCoefficientsScalar(mode, q, cutoff, frames, out);
#endif
}

} // namespace velmora::unison
