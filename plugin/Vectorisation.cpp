#include "plugin/Vectorisation.h"

#include <atomic>

namespace
{
std::atomic<Vectorisation::InstructionSet> widestAllowed { Vectorisation::InstructionSet::avx2 };

bool supportsAvx2() noexcept
{
#if KOV_HAS_AVX2_LOOPS
    // GCC's and clang's check includes whether the operating system saves the wide registers.
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}
} // namespace

namespace Vectorisation
{
InstructionSet widestSupported() noexcept
{
    return supportsAvx2() ? InstructionSet::avx2 : InstructionSet::baseline;
}

InstructionSet current() noexcept
{
    if (widestAllowed.load (std::memory_order_relaxed) == InstructionSet::baseline)
        return InstructionSet::baseline;

    return widestSupported();
}

void restrictTo (InstructionSet widest) noexcept
{
    widestAllowed.store (widest, std::memory_order_relaxed);
}
} // namespace Vectorisation
