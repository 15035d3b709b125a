/*
 * Builds a power-of-two complex FFT in two parts. The constructor works out, once per size, the
 * bit-reversal order and half a circle of twiddle factors. perform then transforms the data in
 * place, first reordering the samples by bit-reversed index and then merging them in butterfly
 * stages whose span doubles on each pass.
 */
#include "render/Fft.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace kov::render
{
Fft::Fft (int fftSize)
    : size (fftSize)
    , bitReversed ((std::size_t) fftSize)
    , twiddles ((std::size_t) fftSize / 2)
{
    jassert (size >= 2 && juce::isPowerOfTwo (size));

    // bits is log2 of size. For size 8 the loop stops at 3, so index 6 (110) maps to 3 (011).
    auto bits = 0;
    while ((1 << bits) < size)
        ++bits;

    for (int i = 0; i < size; ++i)
    {
        auto reversed = 0;

        for (int b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1) << (bits - 1 - b);

        bitReversed[(std::size_t) i] = reversed;
    }

    for (std::size_t k = 0; k < twiddles.size(); ++k)
    {
        const auto angle = -juce::MathConstants<double>::twoPi * (double) k / (double) size;
        twiddles[k] = { (float) std::cos (angle), (float) std::sin (angle) };
    }
}

void Fft::perform (std::vector<std::complex<float>>& data) const
{
    jassert ((int) data.size() == size);

    // Swapping only when i < j moves each pair once; swapping again from the other end would undo
    // it.
    for (int i = 0; i < size; ++i)
        if (const auto j = bitReversed[(std::size_t) i]; i < j)
            std::swap (data[(std::size_t) i], data[(std::size_t) j]);

    for (int half = 1; half < size; half *= 2)
    {
        // stride picks every stride-th twiddle. With size 8 at half = 1, stride is 4 and only e^0
        // is used; at half = 4, stride is 1 and all four are used.
        const auto stride = size / (2 * half);

        for (int start = 0; start < size; start += 2 * half)
        {
            for (int k = 0; k < half; ++k)
            {
                auto& a = data[(std::size_t) (start + k)];
                auto& b = data[(std::size_t) (start + k + half)];
                const auto t = twiddles[(std::size_t) (k * stride)] * b;
                b = a - t;
                a += t;
            }
        }
    }
}
} // namespace kov::render
