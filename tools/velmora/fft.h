#pragma once
// The spectrogram's Fourier transform: in place, iterative, radix 2.
#include <complex>
#include <vector>

namespace velmora::tool {

class Fft {
public:
    // `size` is a power of two.
    explicit Fft(int size);
    // Transforms the `size` values of `a` in place (forward, unscaled).
    void transform(std::vector<std::complex<double>>& a) const;

private:
    int size_ = 0;
    std::vector<std::complex<double>> twiddle_ = {};
};

} // namespace velmora::tool
