// The x86 scanners (SSE2 and AVX2), each compiled for its own instruction set and
// chosen at run time by what the processor supports.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "engine/folded_search_scan.h"

namespace kovrin {

namespace {

using Anchor = SearchPlan::Anchor;
constexpr int kAnchors = SearchPlan::kAnchors;

// One bit for each of the 32 positions from `at` whose bytes every anchor accepts.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t AnchorHitsAvx2(
    const unsigned char* at, const Anchor (&anchors)[kAnchors], const __m256i (&masks)[kAnchors],
    const __m256i (&values)[kAnchors]) {
  __m256i hit = _mm256_set1_epi8(-1);
  for (int k = 0; k < kAnchors; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + anchors[k].offset));
    hit = _mm256_and_si256(hit, _mm256_cmpeq_epi8(_mm256_or_si256(v, masks[k]), values[k]));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

// Each step tests a vector of candidate positions at once: a lane stays when every
// anchor accepts its byte. Returns the first verified match, or -1 with `next` at
// the first position left for the scalar tail.
__attribute__((target("avx2"))) std::ptrdiff_t ScanAvx2(const SearchPlan& plan, const unsigned char* data,
                                                        std::size_t size, std::size_t& next) {
  const Anchor (&anchors)[kAnchors] = plan.anchors;
  __m256i masks[kAnchors], values[kAnchors];
  std::size_t reach = 0;
  for (int k = 0; k < kAnchors; ++k) {
    masks[k] = _mm256_set1_epi8(static_cast<char>(anchors[k].orMask));
    values[k] = _mm256_set1_epi8(static_cast<char>(anchors[k].value));
    reach = std::max(reach, anchors[k].offset + 32);
  }
  std::size_t pos = 0;
  // Two vectors a step: one branch for 64 positions.
  for (; pos + 32 + reach <= size; pos += 64) {
    std::uint64_t mask = AnchorHitsAvx2(data + pos, anchors, masks, values) |
                         (std::uint64_t{AnchorHitsAvx2(data + pos + 32, anchors, masks, values)} << 32);
    while (mask != 0) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (at + plan.length <= size && plan.MatchesAt(data + at)) return static_cast<std::ptrdiff_t>(at);
      mask &= mask - 1;
    }
  }
  next = pos;
  return -1;
}

__attribute__((target("sse2"))) std::ptrdiff_t ScanSse2(const SearchPlan& plan, const unsigned char* data,
                                                        std::size_t size, std::size_t& next) {
  const Anchor (&anchors)[kAnchors] = plan.anchors;
  __m128i masks[kAnchors], values[kAnchors];
  std::size_t reach = 0;
  for (int k = 0; k < kAnchors; ++k) {
    masks[k] = _mm_set1_epi8(static_cast<char>(anchors[k].orMask));
    values[k] = _mm_set1_epi8(static_cast<char>(anchors[k].value));
    reach = std::max(reach, anchors[k].offset + 16);
  }
  std::size_t pos = 0;
  for (; pos + reach <= size; pos += 16) {
    __m128i hit = _mm_set1_epi8(-1);
    for (int k = 0; k < kAnchors; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + anchors[k].offset));
      hit = _mm_and_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, masks[k]), values[k]));
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at + plan.length <= size && plan.MatchesAt(data + at)) return static_cast<std::ptrdiff_t>(at);
      mask &= mask - 1;
    }
  }
  next = pos;
  return -1;
}

}  // namespace

SimdLevel BestSimdLevel() {
  static const SimdLevel level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (__builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
    return SimdLevel::Scalar;
  }();
  return level;
}

std::ptrdiff_t VectorFind(SimdLevel level, const SearchPlan& plan, const unsigned char* data, std::size_t size,
                          std::size_t& next) {
  next = 0;
  switch (level) {
    case SimdLevel::Avx2:
      return ScanAvx2(plan, data, size, next);
    case SimdLevel::Sse2:
      return ScanSse2(plan, data, size, next);
    case SimdLevel::Scalar:
      break;
  }
  return -1;
}

}  // namespace kovrin
