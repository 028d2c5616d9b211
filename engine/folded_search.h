#pragma once
// Finds a pattern in a buffer while comparing every buffer byte through a mapping
// table (the upper-case mapping, or the identity for an exact search). The buffer
// is only read, never rewritten: the result is that of folding it first, at memory
// speed instead of a byte loop's.

#include <cstddef>

#include "platform/upper_case.h"

namespace kovrin {

enum class SimdLevel { Scalar, Sse2, Avx2 };

// The widest level this processor runs; Scalar where the build has no vector scanner.
SimdLevel BestSimdLevel();

// A pattern prepared for the scanners. Each pattern position has a byte set that a
// vector lane tests with one OR and one compare: it holds byte v when
// (v | orMask) == value, which covers every byte that folds to the pattern byte there
// (a letter's two cases differ in one bit), and perhaps a few more.
struct SearchPlan {
  static constexpr int kAnchors = 3;
  static constexpr std::size_t kHead = 32;  // bytes in the widest vector

  // A position a candidate must pass before anything else is compared.
  struct Anchor {
    std::size_t offset = 0;
    unsigned char orMask = 0;
    unsigned char value = 0;
  };

  const unsigned char* pattern = nullptr;  // already mapped through fold
  std::size_t length = 0;
  const platform::ByteTable* fold = nullptr;
  bool exact = false;  // fold is the identity
  Anchor anchors[kAnchors];
  // The sets of the pattern's first kHead positions, for one vector compare of a
  // candidate's head; lanes past the pattern's end accept every byte.
  unsigned char headOr[kHead] = {};
  unsigned char headValue[kHead] = {};
  // Length of the pattern's start whose sets hold exactly the bytes that fold to the
  // pattern byte: a head compare over those positions is the final word on them.
  std::size_t exactHead = 0;

  // Whether the pattern lies at `at` (all length bytes readable), comparing by the
  // table from position `from` on.
  bool MatchesFrom(const unsigned char* at, std::size_t from) const;
};

class FoldedSearch {
 public:
  // pattern: length bytes, already mapped through fold, holding no NUL byte; it and
  // fold must outlive the search. level: one this processor runs (BestSimdLevel() or
  // below). Nothing is allocated.
  FoldedSearch(const unsigned char* pattern, std::size_t length, const platform::ByteTable& fold,
               SimdLevel level = BestSimdLevel());

  // Offset of the first occurrence that lies whole inside data[0, size), or -1.
  std::ptrdiff_t Find(const unsigned char* data, std::size_t size) const;

  static const platform::ByteTable& Identity();

 private:
  std::ptrdiff_t FindScalar(const unsigned char* data, std::size_t from, std::size_t size) const;

  SearchPlan plan_;
  bool impossible_ = false;  // a pattern byte nothing maps to
  SimdLevel level_;
};

}  // namespace kovrin
