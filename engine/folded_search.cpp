// The search is of the "generic SIMD" family of substring searches (W. Mula, "SIMD-
// friendly algorithms for substring searching", its first-and-last method; the "packed
// pair" search of Rust's memchr crate is another): a vector step tests a block of
// candidate positions at once at a few positions of the pattern, its anchors, and only
// the candidates that every anchor accepts are compared whole. Like packed pair, it picks
// an anchor by a table of how common each byte is in the text searched; here that is a
// third anchor beside the first and the last byte, and each anchor tests a byte set (a
// letter in both cases) with one OR and one compare. It skips nothing: it is not of the
// Boyer-Moore or Horspool kind, which jumps ahead by a shift table one compare at a time.
//
// What the vector scanners gain, from bench/find_in_file_bench on two shared AMD EPYC
// cores: the search alone over 64 MiB in memory runs at 0.16 GB/s as the byte loop,
// 6.4 GB/s with SSE2 and 27 GB/s with AVX2 on the plain text (0.13, 5.0 and 25 GB/s on
// the near-miss text); FindInFile, with AVX2, reads a 512 MiB page at 0.8 of the speed
// of reading it without searching, where the byte loop would be some 30 times slower.

#include "engine/folded_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/folded_search_scan.h"

namespace kovrin {

namespace {

using Anchor = SearchPlan::Anchor;
constexpr int kAnchors = SearchPlan::kAnchors;

// Rough frequency of a byte in web pages: anchors on rare bytes give few candidates.
// The weights are estimates, not counts. Against the 384 HTML pages Debian 12 ships
// under /usr/share/doc (25 MB, counted by bench/html_byte_frequencies.py) they keep
// their order but for near neighbours (line ends below '.' and ','; capitals below
// other punctuation), capitals and digits are rarer than they say, and the counts
// choose the same middle anchor in each pattern the program searches: the '\' of the
// infection marker, the 'M' of the end tag, the '1' of the payload marker.
int Commonness(unsigned char b) {
  if (b == ' ') return 100;
  if (b >= 'a' && b <= 'z') return std::strchr("etaoinsrhl", b) ? 50 : 25;
  if (b >= 'A' && b <= 'Z') return 8;
  if (b >= '0' && b <= '9') return 10;
  if (b == '\r' || b == '\n' || b == '\t') return 20;
  if (std::strchr("<>/\"=", b)) return 40;  // markup: in every tag
  if (std::strchr(".,", b)) return 15;
  if (b < 0x20) return 1;
  if (b >= 0x80) return 2;
  return 5;
}

const std::array<unsigned char, 256>& CommonnessTable() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>(Commonness(static_cast<unsigned char>(b)));
    return t;
  }();
  return table;
}

// For each value of the table: how many bytes fold to it, the first of them, and
// the bits in which the others differ from that one. One pass over the table, so
// that preparing a search costs little beside opening a page.
struct Preimages {
  unsigned short count[256] = {};
  unsigned char first[256] = {};
  unsigned char diff[256] = {};

  explicit Preimages(const platform::ByteTable& fold) {
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned char v = fold[b];
      if (count[v]++ == 0) first[v] = static_cast<unsigned char>(b);
      diff[v] = static_cast<unsigned char>(diff[v] | (b ^ first[v]));
    }
  }
};

// The byte set of one pattern position: the bytes that fold to target, widened to
// what one OR and compare can tell.
struct PositionSet {
  unsigned char orMask = 0;
  unsigned char value = 0;
  bool none = false;   // no byte folds to target
  bool exact = false;  // the set holds those bytes only
  int cost = 0;        // summed commonness of the set's bytes
};

PositionSet SetFor(unsigned char target, const Preimages& preimages) {
  PositionSet set;
  const unsigned diff = preimages.diff[target];
  set.none = preimages.count[target] == 0;
  set.orMask = static_cast<unsigned char>(diff);
  set.value = static_cast<unsigned char>(preimages.first[target] | diff);
  set.exact = !set.none && preimages.count[target] == 1u << std::popcount(diff);
  // The set's members: the value with each combination of the diff bits cleared.
  const auto& commonness = CommonnessTable();
  for (unsigned bits = diff;; bits = (bits - 1) & diff) {
    set.cost += commonness[(set.value & ~diff) | bits];
    if (bits == 0) break;
  }
  return set;
}

}  // namespace

const platform::ByteTable& FoldedSearch::Identity() {
  static const platform::ByteTable table = [] {
    platform::ByteTable t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>(b);
    return t;
  }();
  return table;
}

FoldedSearch::FoldedSearch(const unsigned char* pattern, std::size_t length, const platform::ByteTable& fold,
                           SimdLevel level)
    : level_(level) {
  plan_.pattern = pattern;
  plan_.length = length;
  plan_.fold = &fold;
  plan_.exact = fold == Identity();
  std::fill(std::begin(plan_.headOr), std::end(plan_.headOr), 0xFF);
  std::fill(std::begin(plan_.headValue), std::end(plan_.headValue), 0xFF);
  if (length == 0) return;

  // Anchors on the first and the last position make a near miss agree with the
  // pattern over its whole span before it costs a compare: pieces of the pattern in
  // the text (its words, its punctuation) pass no more. The one between them is the
  // rarest byte there, nearest the middle among equals.
  const Preimages preimages(fold);
  Anchor(&anchors)[kAnchors] = plan_.anchors;
  int rarest = -1;
  std::size_t fromMiddle = 0;
  bool exactSoFar = true;
  for (std::size_t i = 0; i < length; ++i) {
    const PositionSet set = SetFor(pattern[i], preimages);
    impossible_ = impossible_ || set.none;
    const Anchor anchor{i, set.orMask, set.value};
    if (i == 0) anchors[0] = anchors[1] = anchors[2] = anchor;
    if (i == length - 1) anchors[2] = anchor;
    const std::size_t distance = i * 2 > length ? i * 2 - length : length - i * 2;
    const bool rarer = rarest < 0 || set.cost < rarest || (set.cost == rarest && distance < fromMiddle);
    if (i > 0 && i + 1 < length && rarer) {
      anchors[1] = anchor;
      rarest = set.cost;
      fromMiddle = distance;
    }
    if (i < SearchPlan::kHead) {
      plan_.headOr[i] = set.orMask;
      plan_.headValue[i] = set.value;
    }
    exactSoFar = exactSoFar && set.exact;
    if (exactSoFar) plan_.exactHead = i + 1;
  }
}

bool SearchPlan::MatchesFrom(const unsigned char* at, std::size_t from) const {
  if (from >= length) return true;
  if (exact) return std::memcmp(at + from, pattern + from, length - from) == 0;
  for (std::size_t j = from; j < length; ++j) {
    if ((*fold)[at[j]] != pattern[j]) return false;
  }
  return true;
}

std::ptrdiff_t FoldedSearch::FindScalar(const unsigned char* data, std::size_t from, std::size_t size) const {
  for (std::size_t pos = from; pos + plan_.length <= size; ++pos) {
    if (plan_.MatchesFrom(data + pos, 0)) return static_cast<std::ptrdiff_t>(pos);
  }
  return -1;
}

std::ptrdiff_t FoldedSearch::Find(const unsigned char* data, std::size_t size) const {
  if (plan_.length == 0 || size < plan_.length || impossible_) return -1;
  std::size_t next = 0;
  const std::ptrdiff_t found = VectorFind(level_, plan_, data, size, next);
  if (found >= 0) return found;
  return FindScalar(data, next, size);
}

}  // namespace kovrin
