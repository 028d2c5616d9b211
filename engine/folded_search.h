#pragma once
// Finds a pattern in a buffer while comparing every buffer byte through a mapping
// table (the upper-case mapping, or the identity for an exact search). The buffer
// is only read, never rewritten: the result is that of folding it first, at memory
// speed instead of a byte loop's.

#include <cstddef>

#include "platform/upper_case.h"

namespace kovrin {

enum class SimdLevel { Scalar, Sse2, Avx2 };

// The widest level this processor runs.
SimdLevel BestSimdLevel();

class FoldedSearch {
 public:
  // pattern: length bytes, already mapped through fold, holding no NUL byte; it and
  // fold must outlive the search. Nothing is allocated.
  FoldedSearch(const unsigned char* pattern, std::size_t length, const platform::ByteTable& fold,
               SimdLevel level = BestSimdLevel());

  // Offset of the first occurrence that lies whole inside data[0, size), or -1.
  std::ptrdiff_t Find(const unsigned char* data, std::size_t size) const;

  static const platform::ByteTable& Identity();

  // A pattern position, chosen for a rare byte, that a candidate must pass before the
  // whole pattern is compared: it accepts byte v when (v | orMask) == value.
  struct Anchor {
    std::size_t offset = 0;
    unsigned char orMask = 0;
    unsigned char value = 0;
  };
  static constexpr int kAnchors = 3;

 private:
  bool MatchesAt(const unsigned char* at) const;
  std::ptrdiff_t FindScalar(const unsigned char* data, std::size_t from, std::size_t size) const;

  const unsigned char* pattern_;
  std::size_t length_;
  const platform::ByteTable& fold_;
  bool exact_;
  bool impossible_ = false;  // a pattern byte nothing maps to
  SimdLevel level_;
  Anchor anchors_[kAnchors];
};

}  // namespace kovrin
