#pragma once
// The correctly rounded sine of many arguments at once: out[i] gets exactly
// the bits correctlyRoundedSine(x[i]) returns. The plain-double first stage
// runs on vector lanes, two arguments per SSE2 operation or four per AVX2
// one (chosen at run time where the processor has it); each lane performs
// the scalar first stage's operations in the scalar order. Lanes the first
// stage cannot answer (arguments outside its range, results it leaves
// undecided) and the tail of the array go to the scalar function one by
// one. The scalar version is the scalar function in a loop: what other
// processors and portable builds run, and the tests' reference.
#include "synth/kernels.h"

namespace velmora::math {

enum class SineKernel { fastest, scalar, sse2, avx2 };

// Whether this build and processor have `kernel` (fastest and scalar always).
bool hasSineKernel(SineKernel kernel);

// out may be x itself; otherwise the arrays must not overlap. count >= 0.
void sineBatchScalar(const double* x, double* out, int count);
#if VELMORA_HAS_SSE2_KERNELS
void sineBatchSse2(const double* x, double* out, int count);
#endif
#if VELMORA_HAS_AVX2_KERNELS
// Only where hasSineKernel(SineKernel::avx2).
void sineBatchAvx2(const double* x, double* out, int count);
#endif

// `kernel` where hasSineKernel(kernel), else the fastest.
void sineBatch(SineKernel kernel, const double* x, double* out, int count);
inline void sineBatch(const double* x, double* out, int count) { sineBatch(SineKernel::fastest, x, out, count); }

} // namespace velmora::math
