// The folded search at every instruction level this processor runs, against folding
// the buffer first and comparing at every offset. In memory, with no files: fast.
//
// The input chooses the mapping table (the upper-case mapping, the identity, or a
// many-to-one table whose byte sets one OR and compare cannot tell exactly), the
// pattern (mapped through the table, or raw, so that some of its bytes may be what
// nothing maps to), and the buffer, into which it may plant an occurrence spelled
// with other bytes that fold alike, or a near miss of it one byte off.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/folded_search.h"
#include "platform/upper_case.h"
#include "support/reference_search.h"

namespace {

using kovrin::SimdLevel;
using kovrin::platform::ByteTable;

ByteTable ManyToOne(unsigned char seed, unsigned char spread) {
  ByteTable table{};
  const unsigned modulus = 2 + spread % 120;
  for (unsigned b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(32 + (b ^ seed) % modulus);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 5) return 0;
  const unsigned flags = input[0];
  const std::size_t length = 1 + input[1] % 48;  // past one 32-byte vector too
  const std::size_t plantAt = input[2];
  const unsigned char seed = input[3], spread = input[4];
  input += 5;
  size -= 5;
  if (size < length) return 0;

  ByteTable table;
  switch (flags & 3) {
    case 0:
    case 1: table = kovrin::platform::UpperCaseTable(); break;
    case 2: table = kovrin::FoldedSearch::Identity(); break;
    default: table = ManyToOne(seed, spread);
  }
  const bool raw = flags & 4;
  std::vector<unsigned char> pattern(input, input + length);
  for (unsigned char& c : pattern) {
    if (!raw) c = table[c];
    if (c == 0) c = 1;  // a pattern holds no NUL byte
  }
  // Exactly the buffer's size, so that the sanitizer sees any read past its end.
  std::vector<unsigned char> data(input + length, input + size);

  if ((flags & 8) && plantAt + length <= data.size()) {
    for (std::size_t j = 0; j < length; ++j) {
      // Among the bytes that fold to the pattern byte, the one the buffer's own byte picks.
      std::vector<unsigned char> alike;
      for (unsigned b = 0; b < 256; ++b) {
        if (table[b] == pattern[j]) alike.push_back(static_cast<unsigned char>(b));
      }
      if (!alike.empty()) data[plantAt + j] = alike[data[plantAt + j] % alike.size()];
    }
    if (flags & 16) data[plantAt + (seed % length)] ^= static_cast<unsigned char>(1 + spread % 255);
  }

  const std::ptrdiff_t expected =
      kovrin::test::ReferenceFind(data.data(), data.size(), pattern.data(), pattern.size(), table.data());
  for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2}) {
    if (level > kovrin::BestSimdLevel()) break;
    const kovrin::FoldedSearch search(pattern.data(), pattern.size(), table, level);
    const std::ptrdiff_t got = search.Find(data.data(), data.size());
    if (got != expected) {
      std::fprintf(stderr, "level %d gave %td, the plain search %td\n", static_cast<int>(level), got, expected);
      std::abort();
    }
  }
  return 0;
}
