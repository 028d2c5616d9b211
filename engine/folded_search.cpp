#include "engine/folded_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KOVRIN_X86 1
#endif

namespace kovrin {

namespace {

using Anchor = FoldedSearch::Anchor;
constexpr int kAnchors = FoldedSearch::kAnchors;

// Rough frequency of a byte in web pages and text: anchors on rare bytes give
// few candidates to compare in full.
int Commonness(unsigned char b) {
  if (b == ' ') return 100;
  if (b >= 'a' && b <= 'z') return std::strchr("etaoinsrhl", b) ? 50 : 25;
  if (b >= 'A' && b <= 'Z') return 8;
  if (b >= '0' && b <= '9') return 10;
  if (b == '\r' || b == '\n' || b == '\t') return 20;
  if (std::strchr("<>/\"=.,", b)) return 15;
  if (b < 0x20) return 1;
  if (b >= 0x80) return 2;
  return 5;
}

// Fills anchor for the pattern byte at offset and returns the summed commonness of
// the bytes it accepts, or -1 when those bytes cannot be told by one OR and compare
// (three bytes folding to one, or two differing in more than one bit). Sets
// `none` when no byte maps to the pattern byte at all.
int MakeAnchor(const unsigned char* pattern, std::size_t offset, const platform::ByteTable& fold,
               Anchor& anchor, bool& none) {
  unsigned char bytes[2] = {0, 0};
  int count = 0, cost = 0;
  for (int b = 0; b < 256; ++b) {
    if (fold[b] != pattern[offset]) continue;
    if (count < 2) bytes[count] = static_cast<unsigned char>(b);
    ++count;
    cost += Commonness(static_cast<unsigned char>(b));
  }
  none = count == 0;
  anchor.offset = offset;
  if (count == 1) {
    anchor.orMask = 0;
    anchor.value = bytes[0];
    return cost;
  }
  const unsigned diff = bytes[0] ^ bytes[1];
  if (count == 2 && (diff & (diff - 1)) == 0) {  // one bit apart, as a letter's two cases
    anchor.orMask = static_cast<unsigned char>(diff);
    anchor.value = static_cast<unsigned char>(bytes[0] | diff);
    return cost;
  }
  return -1;
}

#ifdef KOVRIN_X86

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
template <typename Verify>
__attribute__((target("avx2"))) std::ptrdiff_t ScanAvx2(const unsigned char* data, std::size_t size,
                                                        std::size_t length, const Anchor (&anchors)[kAnchors],
                                                        std::size_t& next, const Verify& verify) {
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
      if (at + length <= size && verify(data + at)) return static_cast<std::ptrdiff_t>(at);
      mask &= mask - 1;
    }
  }
  next = pos;
  return -1;
}

template <typename Verify>
__attribute__((target("sse2"))) std::ptrdiff_t ScanSse2(const unsigned char* data, std::size_t size,
                                                        std::size_t length, const Anchor (&anchors)[kAnchors],
                                                        std::size_t& next, const Verify& verify) {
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
      if (at + length <= size && verify(data + at)) return static_cast<std::ptrdiff_t>(at);
      mask &= mask - 1;
    }
  }
  next = pos;
  return -1;
}

#endif  // KOVRIN_X86

}  // namespace

SimdLevel BestSimdLevel() {
#ifdef KOVRIN_X86
  static const SimdLevel level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (__builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
    return SimdLevel::Scalar;
  }();
  return level;
#else
  return SimdLevel::Scalar;
#endif
}

const platform::ByteTable& FoldedSearch::Identity() {
  static const platform::ByteTable table = [] {
    platform::ByteTable t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>(b);
    return t;
  }();
  return table;
}

FoldedSearch::FoldedSearch(const unsigned char* pattern, std::size_t length,
                           const platform::ByteTable& fold, SimdLevel level)
    : pattern_(pattern), length_(length), fold_(fold), exact_(fold == Identity()), level_(level) {
  if (length_ == 0) return;
  // The rarest usable bytes, at distinct positions where the pattern has enough.
  int costs[kAnchors];
  std::fill(std::begin(costs), std::end(costs), -1);
  for (std::size_t i = 0; i < length_; ++i) {
    Anchor anchor;
    bool none = false;
    const int cost = MakeAnchor(pattern_, i, fold_, anchor, none);
    impossible_ = impossible_ || none;
    if (cost < 0) continue;
    for (int k = 0; k < kAnchors; ++k) {
      if (costs[k] < 0 || cost < costs[k]) {
        std::copy_backward(anchors_ + k, anchors_ + kAnchors - 1, anchors_ + kAnchors);
        std::copy_backward(costs + k, costs + kAnchors - 1, costs + kAnchors);
        anchors_[k] = anchor;
        costs[k] = cost;
        break;
      }
    }
  }
  if (costs[0] < 0) {
    level_ = SimdLevel::Scalar;  // no byte of the pattern can serve as an anchor
    return;
  }
  for (int k = 1; k < kAnchors; ++k) {
    if (costs[k] < 0) anchors_[k] = anchors_[0];
  }
}

bool FoldedSearch::MatchesAt(const unsigned char* at) const {
  if (exact_) return std::memcmp(at, pattern_, length_) == 0;
  for (std::size_t j = 0; j < length_; ++j) {
    if (fold_[at[j]] != pattern_[j]) return false;
  }
  return true;
}

std::ptrdiff_t FoldedSearch::FindScalar(const unsigned char* data, std::size_t from,
                                        std::size_t size) const {
  for (std::size_t pos = from; pos + length_ <= size; ++pos) {
    if (MatchesAt(data + pos)) return static_cast<std::ptrdiff_t>(pos);
  }
  return -1;
}

std::ptrdiff_t FoldedSearch::Find(const unsigned char* data, std::size_t size) const {
  if (length_ == 0 || size < length_ || impossible_) return -1;
  std::size_t next = 0;
#ifdef KOVRIN_X86
  const auto verify = [this](const unsigned char* at) { return MatchesAt(at); };
  if (level_ == SimdLevel::Avx2) {
    const std::ptrdiff_t found = ScanAvx2(data, size, length_, anchors_, next, verify);
    if (found >= 0) return found;
  } else if (level_ == SimdLevel::Sse2) {
    const std::ptrdiff_t found = ScanSse2(data, size, length_, anchors_, next, verify);
    if (found >= 0) return found;
  }
#endif
  return FindScalar(data, next, size);
}

}  // namespace kovrin
