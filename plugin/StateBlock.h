#pragma once

#include <cstddef>

/** Structural check of a saved-state block before the framework's value-tree reader sees it.

    The reader trusts the counts written inside a block: a crafted block can announce billions of
    properties, children or array elements, or nest trees deeply enough to exhaust the stack. This walks
    the same format, refusing any count or size that overruns the block and any nesting deeper than
    maxDepth, so that reading a block it accepts costs time and memory in proportion to its size.
*/
namespace StateBlock
{
constexpr int maxDepth = 32;

bool isWellFormed (const void* data, std::size_t sizeInBytes);
} // namespace StateBlock
