#pragma once
// The plain search the fuzz targets check the real ones against: every offset, every
// byte folded through a table, compared with the pattern as given.

#include <cstddef>

namespace kovrin::test {

// The offset of the first place where data, each byte mapped through fold, equals
// pattern; -1 where there is none. Left out of the sanitizers' checks and the
// comparison tracing, which would cost more than the search it checks: the fuzzer
// learns nothing from the reference. Raw bytes only, so that nothing uninstrumented
// calls into instrumented code; a byte loop, not memcmp, which the fuzzer intercepts.
#if defined(__clang__)
__attribute__((no_sanitize("address", "undefined", "coverage")))
#endif
inline std::ptrdiff_t
ReferenceFind(const unsigned char* data, std::size_t size, const unsigned char* pattern, std::size_t length,
              const unsigned char* fold) {
  for (std::size_t pos = 0; pos + length <= size; ++pos) {
    std::size_t j = 0;
    while (j < length && fold[data[pos + j]] == pattern[j]) ++j;
    if (j == length) return static_cast<std::ptrdiff_t>(pos);
  }
  return -1;
}

}  // namespace kovrin::test
