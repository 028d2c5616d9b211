#include "engine/folded_search.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/folded_search_scan.h"

namespace kovrin {

namespace {

using Anchor = SearchPlan::Anchor;
constexpr int kAnchors = SearchPlan::kAnchors;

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


}  // namespace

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
    : level_(level) {
  plan_.pattern = pattern;
  plan_.length = length;
  plan_.fold = &fold;
  plan_.exact = fold == Identity();
  if (length == 0) return;
  Anchor (&anchors)[kAnchors] = plan_.anchors;
  // The rarest usable bytes, at distinct positions where the pattern has enough.
  int costs[kAnchors];
  std::fill(std::begin(costs), std::end(costs), -1);
  for (std::size_t i = 0; i < length; ++i) {
    Anchor anchor;
    bool none = false;
    const int cost = MakeAnchor(pattern, i, fold, anchor, none);
    impossible_ = impossible_ || none;
    if (cost < 0) continue;
    for (int k = 0; k < kAnchors; ++k) {
      if (costs[k] < 0 || cost < costs[k]) {
        std::copy_backward(anchors + k, anchors + kAnchors - 1, anchors + kAnchors);
        std::copy_backward(costs + k, costs + kAnchors - 1, costs + kAnchors);
        anchors[k] = anchor;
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
    if (costs[k] < 0) anchors[k] = anchors[0];
  }
}

bool SearchPlan::MatchesAt(const unsigned char* at) const {
  if (exact) return std::memcmp(at, pattern, length) == 0;
  for (std::size_t j = 0; j < length; ++j) {
    if ((*fold)[at[j]] != pattern[j]) return false;
  }
  return true;
}

std::ptrdiff_t FoldedSearch::FindScalar(const unsigned char* data, std::size_t from,
                                        std::size_t size) const {
  for (std::size_t pos = from; pos + plan_.length <= size; ++pos) {
    if (plan_.MatchesAt(data + pos)) return static_cast<std::ptrdiff_t>(pos);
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
