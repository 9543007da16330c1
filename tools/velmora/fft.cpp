/*
 * Computes a forward, unscaled radix-2 transform in place. The constructor tabulates the size/2
 * twiddle factors e^(-2πik/size) once. Each transform call first puts the values in bit-reversed
 * order, then merges butterflies in stages of doubling length.
 */
#include "tools/velmora/fft.h"

#include <cmath>
#include <utility>

namespace velmora::tool {

Fft::Fft(int size) : size_(size), twiddle_(static_cast<size_t>(size / 2)) {
    for (int k = 0; k < size / 2; ++k) twiddle_[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * M_PI * k / size);
}

void Fft::transform(std::vector<std::complex<double>>& a) const {
    const int n = size_;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
    }
    // Each stage reads the one table with stride size/len: for size 8 and len 4, k = 1 takes
    // twiddle_[2], which is e^(-iπ/2).
    for (int len = 2; len <= n; len <<= 1) {
        const int step = n / len;
        for (int i = 0; i < n; i += len)
            for (int k = 0; k < len / 2; ++k) {
                const std::complex<double> w = twiddle_[static_cast<size_t>(k * step)];
                std::complex<double>& u = a[static_cast<size_t>(i + k)];
                std::complex<double>& v = a[static_cast<size_t>(i + k + len / 2)];
                const std::complex<double> t = v * w;
                v = u - t;
                u += t;
            }
    }
}

} // namespace velmora::tool
