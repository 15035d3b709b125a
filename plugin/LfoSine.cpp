#include "plugin/LfoSine.h"

#include "plugin/Vectorisation.h"

#include <cmath>

/*  Why compute() returns exactly (float) std::sin (x), for x = twoPi * phase and any phase in [0, 1).

    Write t for the exact sine of the double x, g for what std::sin returns, s for estimate (phase), u = 2^-53,
    and R for the conversion from double to float. R rounds to nearest, or flushes to zero while the engine runs,
    and either way it is monotone: a <= b gives R (a) <= R (b).

    1. Reduction. twoPi is 2 piHi exactly, so x lies in [0, 2 piHi]. k = (int) (x inversePi + 0.5), computed in
       double, is 0, 1 or 2: the multiple of pi nearest x, up to roundings that leave |x - k pi| <= pi / 2 + 2^-50.
       x - k piHi is exact: for k = 1, x exceeds 1, so x and piHi are multiples of 2^-52 and so is their
       difference, whose magnitude is below 2; for k = 2, x exceeds 4 and both are multiples of 2^-50. Then
       y = (x - k piHi) - k piLo rounds once, and |pi - piHi - piLo| < 2^-108, so y is within
       u |x - k pi| + 2^-107 of x - k pi. Relative to it that is 2^-52 at most (0 for k = 0, where y = x), because
       for k >= 1, |x - k pi| exceeds 2^-54: x - k piHi is a multiple of 2^-52 (k = 1) or 2^-50 (k = 2), and
       pi - piHi is 0.55 x 2^-52. Where |y| <= pi / 2 + 2^-50 the sine is at least 0.6366 of its argument, so
       |sin y - (-1)^k t| <= 2^-52 / 0.6366 |t| < 2^-51.3 |t|.
    2. Truncation. The polynomial is sine's Taylor series up to y^17. For such y the series alternates with
       falling terms, so it errs by at most |y|^19 / 19! <= (pi / 2 + 2^-50)^18 / (19! 0.6366) |sin y|, which is
       below 2^-44.37 |sin y|.
    3. Rounding. The coefficients round once each and no term meets more than 25 further roundings (z, seven
       Horner steps of a multiply and an add, z tail, y (z tail), the powers of a rounded z), so they add at most
       26 u (sinh |y| - |y|) + u |sin y| <= (26 x 0.731 + 1) u |sin y| < 2^-48.6 |sin y|; the sign is exact.
       Underflow or flushing can touch only the correction y (z tail), and only when |y| < 2^-339; then it and
       the exact correction sin y - y both lie below 2^-678 |y|, so the bound holds there too.
    Together: |s - t| < (2^-44.37 + 2^-48.6 + 2^-51.3) |t| < 2^-44 |t|. LfoSineTests measures it against long
    double over millions of phases.
    4. glibc. We take std::sin to lie within 1 ulp of t, so |g - t| <= 2^-52 |t|. The margin below would
       still hold for an error of 1000 ulps.
    5. Decision. m = |s| 2^-40 is exact for |s| >= 2^-982; below that s and g both convert to the zero of their
       common sign, whatever m is. lo = s - m and hi = s + m each round by at most u |s| (1 + 2^-40), so
       lo <= s - 2^-40.01 |s| and hi >= s + 2^-40.01 |s|, while |g - s| <= (2^-44 + 2^-52) |t| < 2^-43.9 |s|.
       Hence lo <= g <= hi, and when R (lo) == R (hi), monotony gives R (g) == R (hi), the value returned.
       s is 0 only at x = 0, where s, g and the result are all +0.
    Otherwise compute() asks std::sin. With the 2^-40 margin that happens for about one sine in 40000.
*/
namespace
{
constexpr double piHi = 3.141592653589793;      // pi rounded to double; twoPi is twice it
constexpr double piLo = 1.2246467991473532e-16; // pi - piHi rounded to double
constexpr double inversePi = 1.0 / piHi;

// Taylor coefficients of the sine, (-1)^n / (2n + 1)!, each rounded once to double.
constexpr double c3 = -1.0 / 6.0;
constexpr double c5 = 1.0 / 120.0;
constexpr double c7 = -1.0 / 5040.0;
constexpr double c9 = 1.0 / 362880.0;
constexpr double c11 = -1.0 / 39916800.0;
constexpr double c13 = 1.0 / 6227020800.0;
constexpr double c15 = -1.0 / 1307674368000.0;
constexpr double c17 = 1.0 / 355687428096000.0;

// The relative width of the band around the estimate that must hold no rounding boundary of the float.
constexpr double margin = 0x1p-40;

inline double sineEstimate (double phase) noexcept
{
    const auto x = LfoSine::twoPi * phase;

    // k, the multiple of pi nearest x (0, 1 or 2), through conversions rather than compares and blends, which
    // cost the vector loop more than the polynomial does.
    const auto k = (double) (int) (x * inversePi + 0.5);
    const auto y = (x - k * piHi) - k * piLo;

    const auto z = y * y;
    const auto tail = c3 + z * (c5 + z * (c7 + z * (c9 + z * (c11 + z * (c13 + z * (c15 + z * c17))))));
    const auto sign = 1.0 - 2.0 * (k * (2.0 - k)); // (-1)^k for k = 0, 1, 2

    return sign * (y + y * (z * tail));
}

/** The float of the estimate and whether the margin decides it; see step 5. */
inline bool isDecided (double estimate, float& decided) noexcept
{
    const auto width = std::abs (estimate) * margin;
    const auto low = (float) (estimate - width);
    const auto high = (float) (estimate + width);
    decided = high;
    return ! (low < high);
}

/** The vector pass: every sine from the polynomial; returns how many the margin leaves undecided. */
inline int estimateAll (const double* phases, float* sines, int count) noexcept
{
    int undecided = 0;

    for (int i = 0; i < count; ++i)
        undecided += isDecided (sineEstimate (phases[i]), sines[i]) ? 0 : 1;

    return undecided;
}

int estimateAllBaseline (const double* phases, float* sines, int count) noexcept
{
    return estimateAll (phases, sines, count);
}

#if KOV_HAS_AVX2_LOOPS
KOV_TARGET_AVX2 int estimateAllAvx2 (const double* phases, float* sines, int count) noexcept
{
    return estimateAll (phases, sines, count);
}
#endif
} // namespace

namespace LfoSine
{
double estimate (double phase) noexcept
{
    return sineEstimate (phase);
}

void compute (const double* phases, float* sines, int count) noexcept
{
#if KOV_HAS_AVX2_LOOPS
    const auto avx2 = Vectorisation::current() == Vectorisation::InstructionSet::avx2;
    const auto undecided = avx2 ? estimateAllAvx2 (phases, sines, count) : estimateAllBaseline (phases, sines, count);
#else
    const auto undecided = estimateAllBaseline (phases, sines, count);
#endif

    if (undecided == 0)
        return;

    for (int i = 0; i < count; ++i)
    {
        float decided;

        if (! isDecided (sineEstimate (phases[i]), decided))
            sines[i] = (float) std::sin (twoPi * phases[i]);
    }
}
} // namespace LfoSine
