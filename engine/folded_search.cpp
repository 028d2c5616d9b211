#include "engine/folded_search.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KOVRIN_X86 1
#endif

namespace kovrin {

namespace {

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

FoldedSearch::Anchor MakeAnchor(const unsigned char* pattern, std::size_t offset,
                                const platform::ByteTable& fold) {
  FoldedSearch::Anchor anchor;
  anchor.offset = offset;
  for (int b = 0; b < 256; ++b) {
    if (fold[b] != pattern[offset]) continue;
    if (anchor.count < 2) anchor.bytes[anchor.count] = static_cast<unsigned char>(b);
    ++anchor.count;
  }
  if (anchor.count == 1) anchor.bytes[1] = anchor.bytes[0];
  return anchor;
}

int AnchorCost(const unsigned char* pattern, std::size_t offset, const platform::ByteTable& fold) {
  int cost = 0;
  for (int b = 0; b < 256; ++b) {
    if (fold[b] == pattern[offset]) cost += Commonness(static_cast<unsigned char>(b));
  }
  return cost;
}

#ifdef KOVRIN_X86

// Each vector step tests `width` candidate positions at once: a lane is kept when
// both anchor bytes are one of their accepted bytes. Returns the first verified
// match, or -1 with `next` at the first position left for the scalar tail.
template <typename Verify>
__attribute__((target("avx2"))) std::ptrdiff_t ScanAvx2(const unsigned char* data, std::size_t size,
                                                        std::size_t length, const FoldedSearch::Anchor& a,
                                                        const FoldedSearch::Anchor& b, std::size_t& next,
                                                        const Verify& verify) {
  const __m256i a0 = _mm256_set1_epi8(static_cast<char>(a.bytes[0]));
  const __m256i a1 = _mm256_set1_epi8(static_cast<char>(a.bytes[1]));
  const __m256i b0 = _mm256_set1_epi8(static_cast<char>(b.bytes[0]));
  const __m256i b1 = _mm256_set1_epi8(static_cast<char>(b.bytes[1]));
  const std::size_t reach = (a.offset > b.offset ? a.offset : b.offset) + 32;
  std::size_t pos = 0;
  for (; pos + reach <= size; pos += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos + a.offset));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos + b.offset));
    const __m256i ha = _mm256_or_si256(_mm256_cmpeq_epi8(va, a0), _mm256_cmpeq_epi8(va, a1));
    const __m256i hb = _mm256_or_si256(_mm256_cmpeq_epi8(vb, b0), _mm256_cmpeq_epi8(vb, b1));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(ha, hb)));
    while (mask != 0) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at + length <= size && verify(data + at)) return static_cast<std::ptrdiff_t>(at);
      mask &= mask - 1;
    }
  }
  next = pos;
  return -1;
}

template <typename Verify>
__attribute__((target("sse2"))) std::ptrdiff_t ScanSse2(const unsigned char* data, std::size_t size,
                                                        std::size_t length, const FoldedSearch::Anchor& a,
                                                        const FoldedSearch::Anchor& b, std::size_t& next,
                                                        const Verify& verify) {
  const __m128i a0 = _mm_set1_epi8(static_cast<char>(a.bytes[0]));
  const __m128i a1 = _mm_set1_epi8(static_cast<char>(a.bytes[1]));
  const __m128i b0 = _mm_set1_epi8(static_cast<char>(b.bytes[0]));
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(b.bytes[1]));
  const std::size_t reach = (a.offset > b.offset ? a.offset : b.offset) + 16;
  std::size_t pos = 0;
  for (; pos + reach <= size; pos += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + a.offset));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + b.offset));
    const __m128i ha = _mm_or_si128(_mm_cmpeq_epi8(va, a0), _mm_cmpeq_epi8(va, a1));
    const __m128i hb = _mm_or_si128(_mm_cmpeq_epi8(vb, b0), _mm_cmpeq_epi8(vb, b1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ha, hb)));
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
  // The rarest byte first, then the rarest at another position.
  std::size_t best = 0, second = 0;
  int bestCost = -1, secondCost = -1;
  for (std::size_t i = 0; i < length_; ++i) {
    const int cost = AnchorCost(pattern_, i, fold_);
    if (bestCost < 0 || cost < bestCost) {
      second = best;
      secondCost = bestCost;
      best = i;
      bestCost = cost;
    } else if (secondCost < 0 || cost < secondCost) {
      second = i;
      secondCost = cost;
    }
  }
  if (length_ == 1) second = best;
  first_ = MakeAnchor(pattern_, best, fold_);
  second_ = MakeAnchor(pattern_, second, fold_);
  // More than two accepted bytes (a code page with three letters folding to one)
  // do not fit the vector test; the scalar loop handles any count.
  if (first_.count > 2 || second_.count > 2) level_ = SimdLevel::Scalar;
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
  const unsigned char a = pattern_[first_.offset];
  const unsigned char b = pattern_[second_.offset];
  for (std::size_t pos = from; pos + length_ <= size; ++pos) {
    if (fold_[data[pos + first_.offset]] == a && fold_[data[pos + second_.offset]] == b &&
        MatchesAt(data + pos)) {
      return static_cast<std::ptrdiff_t>(pos);
    }
  }
  return -1;
}

std::ptrdiff_t FoldedSearch::Find(const unsigned char* data, std::size_t size) const {
  if (length_ == 0 || size < length_ || first_.count == 0 || second_.count == 0) return -1;
  std::size_t next = 0;
#ifdef KOVRIN_X86
  const auto verify = [this](const unsigned char* at) { return MatchesAt(at); };
  if (level_ == SimdLevel::Avx2) {
    const std::ptrdiff_t found = ScanAvx2(data, size, length_, first_, second_, next, verify);
    if (found >= 0) return found;
  } else if (level_ == SimdLevel::Sse2) {
    const std::ptrdiff_t found = ScanSse2(data, size, length_, first_, second_, next, verify);
    if (found >= 0) return found;
  }
#endif
  return FindScalar(data, next, size);
}

}  // namespace kovrin
