#pragma once

#include <complex>
#include <vector>

namespace kov::render
{
/** A radix-2 complex FFT of one fixed size, enough for a spectrogram; the sizes it needs are powers of two. */
class Fft final
{
public:
    /** size is a power of two, 2 or more. */
    explicit Fft (int size);

    int getSize() const noexcept { return size; }

    /** The forward transform, in place: X[k] = sum over n of x[n] e^(-2 pi i k n / size). */
    void perform (std::vector<std::complex<float>>& data) const;

private:
    int size;
    std::vector<int> bitReversed;
    std::vector<std::complex<float>> twiddles; // e^(-2 pi i k / size), k < size / 2
};
} // namespace kov::render
