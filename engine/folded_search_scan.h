#pragma once
// The vector scanners of one processor family. The build adds the file of the
// target's family, or the portable one, which has none.

#include <cstddef>

#include "engine/folded_search.h"

namespace kovrin {

// Scans data[0, size) at level for the first position where every anchor accepts
// its byte and the whole pattern matches. Returns that position, or -1 with next
// set to the first position left for the scalar search (0 when there is no scanner
// for level).
std::ptrdiff_t VectorFind(SimdLevel level, const SearchPlan& plan, const unsigned char* data, std::size_t size,
                          std::size_t& next);

}  // namespace kovrin
