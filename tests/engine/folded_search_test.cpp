#include "engine/folded_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kovrin {
namespace {

using platform::ByteTable;

std::ptrdiff_t Naive(const std::string& data, const std::string& pattern, const ByteTable& fold) {
  if (pattern.empty() || pattern.size() > data.size()) return -1;
  for (std::size_t pos = 0; pos + pattern.size() <= data.size(); ++pos) {
    std::size_t j = 0;
    while (j < pattern.size() && fold[static_cast<unsigned char>(data[pos + j])] ==
                                     static_cast<unsigned char>(pattern[j])) {
      ++j;
    }
    if (j == pattern.size()) return static_cast<std::ptrdiff_t>(pos);
  }
  return -1;
}

std::vector<SimdLevel> LevelsHere() {
  std::vector<SimdLevel> levels{SimdLevel::Scalar};
  if (BestSimdLevel() >= SimdLevel::Sse2) levels.push_back(SimdLevel::Sse2);
  if (BestSimdLevel() >= SimdLevel::Avx2) levels.push_back(SimdLevel::Avx2);
  return levels;
}

std::ptrdiff_t Find(const std::string& data, const std::string& pattern, const ByteTable& fold,
                    SimdLevel level) {
  const FoldedSearch search(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), fold,
                            level);
  return search.Find(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

TEST(FoldedSearch, FixedCasesOnEveryLevel) {
  const ByteTable& upper = platform::Cp1252UpperCaseTable();
  const ByteTable& exact = FoldedSearch::Identity();
  const std::string filler(100, 'x');
  const struct {
    std::string data;
    std::string pattern;  // already mapped
    const ByteTable* fold;
    std::ptrdiff_t expected;
  } cases[] = {
      {"</html>", "</HTML>", &upper, 0},
      {filler + "</Html>", "</HTML>", &upper, 100},
      {filler + "</Html>", "</Html>", &exact, 100},
      {filler + "</Html>", "</html>", &exact, -1},
      {filler + std::string("ab\0cd", 5) + filler, "BC", &upper, -1},
      {std::string("ab\0cd", 5), "CD", &upper, 3},
      {filler + "q" + filler + "q", "Q", &upper, 100},
      {filler + "\xE9t\xC9", "\xC9T\xC9", &upper, 100},  // é folds to É
      {filler + "end", "END", &upper, 100},                 // ends exactly at the end
      {filler + "en", "END", &upper, -1},                   // cut short by the end
      {"abc", "ABCD", &upper, -1},
      {filler + "s.open (SYS & \"\\kernel.vbs\")" + filler, "S.OPEN (SYS & \"\\KERNEL.VBS\")", &upper, 100},
  };
  for (SimdLevel level : LevelsHere()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.pattern + " level " + std::to_string(static_cast<int>(level)));
      EXPECT_EQ(Find(c.data, c.pattern, *c.fold, level), c.expected);
    }
  }
}

// Every level agrees with a plain byte-by-byte search, on inputs dense in near misses.
TEST(FoldedSearch, AgreesWithPlainSearchOnRandomInputs) {
  const ByteTable& upper = platform::Cp1252UpperCaseTable();
  std::mt19937 rng(12345);
  const std::string alphabet = std::string("aAbB<>/\xE9\xC9 ") + std::string(1, '\0');
  for (int round = 0; round < 3000; ++round) {
    std::string data(rng() % 300, ' ');
    for (char& c : data) c = alphabet[rng() % alphabet.size()];
    std::string pattern(1 + rng() % 6, ' ');
    for (char& c : pattern) {
      do c = static_cast<char>(upper[static_cast<unsigned char>(alphabet[rng() % alphabet.size()])]);
      while (c == '\0');
    }
    const bool exact = rng() % 4 == 0;
    const ByteTable& fold = exact ? FoldedSearch::Identity() : upper;
    const std::ptrdiff_t expected = Naive(data, pattern, fold);
    for (SimdLevel level : LevelsHere()) {
      ASSERT_EQ(Find(data, pattern, fold, level), expected)
          << "round " << round << " level " << static_cast<int>(level);
    }
  }
}

}  // namespace
}  // namespace kovrin
