#pragma once

/** The LFO's sine for a run of phases at once: the float that (float) std::sin (twoPi * phase) gives, bit for bit,
    at a fraction of the cost of calling std::sin for each phase.

    A polynomial with a proven error bound is evaluated for all phases together, in vectors; the rare phase whose
    sine lies too close to a rounding boundary of the float conversion for the bound to decide it goes to
    std::sin itself. The proof is in LfoSine.cpp.
*/
namespace LfoSine
{
/** 2 pi as the engine writes it: the argument of every sine is exactly the double product twoPi * phase. */
constexpr double twoPi = 6.283185307179586;

/** Writes (float) std::sin (twoPi * phases[i]) to sines[i] for each i below count; every phase lies in [0, 1).
    Runs on the instruction set Vectorisation::current() names. Never allocates, locks or throws. */
void compute (const double* phases, float* sines, int count) noexcept;

/** The polynomial's estimate of sin (twoPi * phase) for a phase in [0, 1), in double. It lies within
    2^-44 |sin (twoPi * phase)| of the exact sine; the tests hold it to that. */
double estimate (double phase) noexcept;
} // namespace LfoSine
