#pragma once

/** Which instruction set the engine's vector loops run on. Every x86-64 processor has the baseline (SSE2); where
    the processor and the operating system support AVX2, the engine runs its loops a second time compiled for it.
    Both give the same bits: the loops use the same IEEE operations in the same order, and no fused multiply-add.
    Other processors have the baseline alone, their compiler's own vectors (NEON on arm64), and the same bits too.
*/
#if defined(__x86_64__) || defined(__i386__)
/** The loops are built a second time for AVX2. */
#define KOV_HAS_AVX2_LOOPS 1
/** Compiles a function for AVX2; call it only when current() says so. */
#define KOV_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
#define KOV_HAS_AVX2_LOOPS 0
#endif

namespace Vectorisation
{
enum class InstructionSet
{
    baseline,
    avx2
};

/** The widest set this processor supports. */
InstructionSet widestSupported() noexcept;

/** The set the engine uses now: the widest supported, unless restricted. Cheap enough for every block. */
InstructionSet current() noexcept;

/** Uses at most the given set from now on; a wider one than the processor supports is ignored. For tests. */
void restrictTo (InstructionSet widest) noexcept;
} // namespace Vectorisation
