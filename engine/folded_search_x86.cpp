// The x86 scanners (SSE2 and AVX2), each compiled for its own instruction set and
// chosen at run time by what the processor supports.
//
// Each tests a vector of candidate positions a step: a lane stays when every anchor
// accepts its byte. A candidate's head is then compared in one vector against the
// pattern's byte sets, and only what that leaves undecided is compared by the table.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "engine/folded_search_scan.h"

namespace kovrin {

namespace {

constexpr int kAnchors = SearchPlan::kAnchors;

// The anchors in locals of the loop that uses them, so that nothing it reads can
// be changed by what it writes and all of it stays in registers.
struct AnchorOffsets {
  std::size_t at[kAnchors];
  std::size_t reach = 0;  // the last anchor's offset

  explicit AnchorOffsets(const SearchPlan& plan) {
    for (int k = 0; k < kAnchors; ++k) {
      at[k] = plan.anchors[k].offset;
      reach = std::max(reach, at[k]);
    }
  }
};

// Where a scan stands between calls: the candidates left of the step at `base`, and
// the start of the next step.
template <typename Bits>
struct Cursor {
  std::size_t base = 0;
  Bits bits = 0;
  std::size_t next = 0;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One bit for each of the 32 positions from `at` whose bytes every anchor accepts.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t AnchorHitsAvx2(const unsigned char* at,
                                                                                   const AnchorOffsets& offsets,
                                                                                   const __m256i (&masks)[kAnchors],
                                                                                   const __m256i (&values)[kAnchors]) {
  __m256i hit = _mm256_set1_epi8(-1);
  for (int k = 0; k < kAnchors; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + offsets.at[k]));
    hit = _mm256_and_si256(hit, _mm256_cmpeq_epi8(_mm256_or_si256(v, masks[k]), values[k]));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

// The next candidate, 64 positions a step, whose first 32 bytes match the pattern's
// head (or that lies too near the end for that compare), or kNone when no step is
// left whose vectors lie inside data[0, size). Makes no call, so that the compiler
// holds the vectors in registers; its caller compares what the head leaves open.
__attribute__((target("avx2"), noinline)) std::size_t NextHeadMatchAvx2(const SearchPlan& plan,
                                                                        const unsigned char* data, std::size_t size,
                                                                        Cursor<std::uint64_t>& cursor) {
  const AnchorOffsets offsets(plan);
  __m256i masks[kAnchors], values[kAnchors];
  for (int k = 0; k < kAnchors; ++k) {
    masks[k] = _mm256_set1_epi8(static_cast<char>(plan.anchors[k].orMask));
    values[k] = _mm256_set1_epi8(static_cast<char>(plan.anchors[k].value));
  }
  const __m256i headOr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headOr));
  const __m256i headValue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.headValue));
  std::size_t base = cursor.base, next = cursor.next;
  std::uint64_t bits = cursor.bits;
  for (;;) {
    while (bits != 0) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      bool head = at + 32 > size;
      if (!head) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        head = _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(v, headOr), headValue)) == -1;
      }
      if (head) {
        cursor = {base, bits, next};
        return at;
      }
    }
    do {  // the hot loop: steps without a candidate
      if (next + 64 + offsets.reach > size) {
        cursor = {base, 0, next};
        return kNone;
      }
      base = next;
      next += 64;
      bits = AnchorHitsAvx2(data + base, offsets, masks, values) |
             (std::uint64_t{AnchorHitsAvx2(data + base + 32, offsets, masks, values)} << 32);
    } while (bits == 0);
  }
}

// Returns the first match, or -1 with `next` at the first position left for the
// scalar search.
std::ptrdiff_t ScanAvx2(const SearchPlan& plan, const unsigned char* data, std::size_t size, std::size_t& next) {
  Cursor<std::uint64_t> cursor;
  for (std::size_t at; (at = NextHeadMatchAvx2(plan, data, size, cursor)) != kNone;) {
    const std::size_t decided = at + 32 <= size ? std::min<std::size_t>(plan.exactHead, 32) : 0;
    if (at + plan.length <= size && plan.MatchesFrom(data + at, decided)) return static_cast<std::ptrdiff_t>(at);
  }
  next = cursor.next;
  return -1;
}

// The same with 16-byte vectors, 32 positions a step.

__attribute__((target("sse2"), always_inline)) inline unsigned AnchorHitsSse2(const unsigned char* at,
                                                                              const AnchorOffsets& offsets,
                                                                              const __m128i (&masks)[kAnchors],
                                                                              const __m128i (&values)[kAnchors]) {
  __m128i hit = _mm_set1_epi8(-1);
  for (int k = 0; k < kAnchors; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offsets.at[k]));
    hit = _mm_and_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, masks[k]), values[k]));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

__attribute__((target("sse2"), noinline)) std::size_t NextHeadMatchSse2(const SearchPlan& plan,
                                                                        const unsigned char* data, std::size_t size,
                                                                        Cursor<unsigned>& cursor) {
  const AnchorOffsets offsets(plan);
  __m128i masks[kAnchors], values[kAnchors];
  for (int k = 0; k < kAnchors; ++k) {
    masks[k] = _mm_set1_epi8(static_cast<char>(plan.anchors[k].orMask));
    values[k] = _mm_set1_epi8(static_cast<char>(plan.anchors[k].value));
  }
  const __m128i headOr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headOr));
  const __m128i headValue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.headValue));
  std::size_t base = cursor.base, next = cursor.next;
  unsigned bits = cursor.bits;
  for (;;) {
    while (bits != 0) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      bool head = at + 16 > size;
      if (!head) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        head = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, headOr), headValue)) == 0xFFFF;
      }
      if (head) {
        cursor = {base, bits, next};
        return at;
      }
    }
    do {
      if (next + 32 + offsets.reach > size) {
        cursor = {base, 0, next};
        return kNone;
      }
      base = next;
      next += 32;
      bits = AnchorHitsSse2(data + base, offsets, masks, values) |
             (AnchorHitsSse2(data + base + 16, offsets, masks, values) << 16);
    } while (bits == 0);
  }
}

std::ptrdiff_t ScanSse2(const SearchPlan& plan, const unsigned char* data, std::size_t size, std::size_t& next) {
  Cursor<unsigned> cursor;
  for (std::size_t at; (at = NextHeadMatchSse2(plan, data, size, cursor)) != kNone;) {
    const std::size_t decided = at + 16 <= size ? std::min<std::size_t>(plan.exactHead, 16) : 0;
    if (at + plan.length <= size && plan.MatchesFrom(data + at, decided)) return static_cast<std::ptrdiff_t>(at);
  }
  next = cursor.next;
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
    case SimdLevel::Avx2: return ScanAvx2(plan, data, size, next);
    case SimdLevel::Sse2: return ScanSse2(plan, data, size, next);
    case SimdLevel::Scalar: break;
  }
  return -1;
}

}  // namespace kovrin
