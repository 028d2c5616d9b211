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

// Whether the pattern lies at data + at: the candidate's first 32 bytes against the
// pattern's head sets in one compare, then by the table what that leaves undecided.
__attribute__((target("avx2"), always_inline)) inline bool MatchesAvx2(const SearchPlan& plan,
                                                                      const unsigned char* data, std::size_t size,
                                                                      std::size_t at, const __m256i& headOr,
                                                                      const __m256i& headValue) {
  if (at + plan.length > size) return false;
  if (at + 32 > size) return plan.MatchesFrom(data + at, 0);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
  const __m256i same = _mm256_cmpeq_epi8(_mm256_or_si256(v, headOr), headValue);
  return _mm256_movemask_epi8(same) == -1 && plan.MatchesFrom(data + at, std::min<std::size_t>(plan.exactHead, 32));
}

// Each step tests 64 candidate positions at once: a lane stays when every anchor
// accepts its byte; a candidate's first 32 bytes are then compared in one vector
// against the pattern's head, and only what that leaves is compared by the table.
// Returns the first match, or -1 with `next` at the first position left for the
// scalar tail.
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
  const __m256i headOr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headOr));
  const __m256i headValue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headValue));

  std::size_t pos = 0;
  for (; pos + 32 + reach <= size; pos += 64) {
    std::uint64_t mask = AnchorHitsAvx2(data + pos, anchors, masks, values) |
                         (std::uint64_t{AnchorHitsAvx2(data + pos + 32, anchors, masks, values)} << 32);
    while (mask != 0) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (MatchesAvx2(plan, data, size, at, headOr, headValue)) return static_cast<std::ptrdiff_t>(at);
      mask &= mask - 1;
    }
  }
  next = pos;
  return -1;
}

__attribute__((target("sse2"), always_inline)) inline unsigned AnchorHitsSse2(
    const unsigned char* at, const Anchor (&anchors)[kAnchors], const __m128i (&masks)[kAnchors],
    const __m128i (&values)[kAnchors]) {
  __m128i hit = _mm_set1_epi8(-1);
  for (int k = 0; k < kAnchors; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + anchors[k].offset));
    hit = _mm_and_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, masks[k]), values[k]));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

__attribute__((target("sse2"), always_inline)) inline bool MatchesSse2(const SearchPlan& plan,
                                                                      const unsigned char* data, std::size_t size,
                                                                      std::size_t at, const __m128i& headOr,
                                                                      const __m128i& headValue) {
  if (at + plan.length > size) return false;
  if (at + 16 > size) return plan.MatchesFrom(data + at, 0);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
  const __m128i same = _mm_cmpeq_epi8(_mm_or_si128(v, headOr), headValue);
  return _mm_movemask_epi8(same) == 0xFFFF && plan.MatchesFrom(data + at, std::min<std::size_t>(plan.exactHead, 16));
}

// The same with 16-byte vectors, 32 positions a step.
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
  const __m128i headOr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headOr));
  const __m128i headValue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headValue));

  std::size_t pos = 0;
  for (; pos + 16 + reach <= size; pos += 32) {
    unsigned mask = AnchorHitsSse2(data + pos, anchors, masks, values) |
                    (AnchorHitsSse2(data + pos + 16, anchors, masks, values) << 16);
    while (mask != 0) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (MatchesSse2(plan, data, size, at, headOr, headValue)) return static_cast<std::ptrdiff_t>(at);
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
