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

// A pattern prepared for the scanners.
struct SearchPlan {
  // A pattern position, chosen for a rare byte, that a candidate must pass before the
  // whole pattern is compared: it accepts byte v when (v | orMask) == value.
  struct Anchor {
    std::size_t offset = 0;
    unsigned char orMask = 0;
    unsigned char value = 0;
  };
  static constexpr int kAnchors = 3;

  const unsigned char* pattern = nullptr;  // already mapped through fold
  std::size_t length = 0;
  const platform::ByteTable* fold = nullptr;
  bool exact = false;  // fold is the identity
  Anchor anchors[kAnchors];

  // Whether the pattern lies at `at`, whose length bytes are all readable.
  bool MatchesAt(const unsigned char* at) const;
};

class FoldedSearch {
 public:
  // pattern: length bytes, already mapped through fold, holding no NUL byte; it and
  // fold must outlive the search. Nothing is allocated.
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
