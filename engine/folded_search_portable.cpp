// Targets without a vector scanner: every search is the scalar one.

#include "engine/folded_search_scan.h"

namespace kovrin {

SimdLevel BestSimdLevel() { return SimdLevel::Scalar; }

std::ptrdiff_t VectorFind(SimdLevel, const SearchPlan&, const unsigned char*, std::size_t, std::size_t& next) {
  next = 0;
  return -1;
}

}  // namespace kovrin
