#include "engine/folded_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/find_in_file.h"

namespace kovrin {
namespace {

using platform::ByteTable;

const std::string kMarker = "S.OPEN (SYS & \"\\KERNEL.VBS\")";  // as the callers fold it

std::ptrdiff_t Naive(const std::string& data, const std::string& pattern, const ByteTable& fold) {
  if (pattern.empty() || pattern.size() > data.size()) return -1;
  for (std::size_t pos = 0; pos + pattern.size() <= data.size(); ++pos) {
    std::size_t j = 0;
    while (j < pattern.size() &&
           fold[static_cast<unsigned char>(data[pos + j])] == static_cast<unsigned char>(pattern[j])) {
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

std::string Name(SimdLevel level) {
  switch (level) {
    case SimdLevel::Scalar: return "scalar";
    case SimdLevel::Sse2: return "SSE2";
    case SimdLevel::Avx2: return "AVX2";
  }
  return "?";
}

std::ptrdiff_t Find(const std::string& data, const std::string& pattern, const ByteTable& fold, SimdLevel level) {
  const FoldedSearch search(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), fold, level);
  return search.Find(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// size bytes of filler with text placed at the given offsets.
std::string Text(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> texts,
                 char filler = 'x') {
  std::string data(size, filler);
  for (const auto& [at, text] : texts) data.replace(at, text.size(), text);
  return data;
}

TEST(FoldedSearch, FixedCasesOnEveryLevel) {
  const ByteTable& upper = platform::Cp1252UpperCaseTable();
  const ByteTable& exact = FoldedSearch::Identity();
  const std::string nul(1, '\0');
  // The longest pattern a search is given: one byte short of a chunk.
  const std::size_t longest = static_cast<std::size_t>(kChunkSize) - 1;
  std::string longPattern(longest, 'A');
  longPattern.back() = 'Z';
  std::string longText = "x" + std::string(longest - 1, 'a') + "z";
  std::string longNearMiss = longText;
  longNearMiss[longest / 2] = 'b';
  // Longer than one vector: the head compare leaves the rest to the table.
  const std::string beyondHead = kMarker + "<SCRIPT SRC=1>";
  std::string beyondHeadMiss = "s.open (sys & \"\\kernel.vbs\")<script src=2>";

  const struct {
    const char* what;
    std::string data;
    std::string pattern;  // already mapped
    const ByteTable* fold;
    std::ptrdiff_t expected;
  } cases[] = {
      {"at the start", "</html>", "</HTML>", &upper, 0},
      {"in mixed case", Text(100, {{60, "</Html>"}}), "</HTML>", &upper, 60},
      {"exact case, same case", Text(100, {{60, "</Html>"}}), "</Html>", &exact, 60},
      {"exact case, other case", Text(100, {{60, "</Html>"}}), "</html>", &exact, -1},
      {"a NUL splits an occurrence", Text(100, {{40, "ab" + nul + "cd"}}), "BC", &upper, -1},
      {"after a NUL", "ab" + nul + "cd", "CD", &upper, 3},
      {"one-byte pattern, first of two", Text(200, {{70, "q"}, {150, "Q"}}), "Q", &upper, 70},
      {"across the first 16-byte lane boundary", Text(200, {{5, "s.open (SYS & \"\\kernel.vbs\")"}}), kMarker, &upper,
       5},
      {"across the 32-byte vector boundary", Text(200, {{20, "s.open (SYS & \"\\kernel.vbs\")"}}), kMarker, &upper, 20},
      {"across the 64-byte step", Text(200, {{50, "s.open (SYS & \"\\kernel.vbs\")"}}), kMarker, &upper, 50},
      {"in the tail, ending at the end", Text(120, {{92, "s.open (sys & \"\\Kernel.vbs\")"}}), kMarker, &upper, 92},
      {"a vector's width from the end", Text(70, {{63, "</html>"}}), "</HTML>", &upper, 63},
      {"cut short by the end", Text(100, {{97, "end"}}).substr(0, 99), "END", &upper, -1},
      {"pattern longer than the text", "abc", "ABCD", &upper, -1},
      {"near miss in the first byte (an end anchor)", Text(200, {{40, "x.open (sys & \"\\Kernel.vbs\")"}}), kMarker,
       &upper, -1},
      {"near miss in the last byte (an end anchor)", Text(200, {{40, "s.open (sys & \"\\Kernel.vbs\"]"}}), kMarker,
       &upper, -1},
      {"near miss inside, every anchor passes", Text(200, {{40, "s.open (sys & \"\\Kernel.vbx\")"}}), kMarker, &upper,
       -1},
      {"near misses, then the occurrence",
       Text(300, {{3, "s.open (sys & \"\\Kernel.vbs\"]"}, {90, "s.open (sys & \"\\Kernel.vbx\")"}, {200, kMarker}}),
       kMarker, &upper, 200},
      {"longer than a vector", Text(300, {{100, "s.open (sys & \"\\kernel.vbs\")<script src=1>"}}), beyondHead, &upper,
       100},
      {"longer than a vector, differing past its head", Text(300, {{100, beyondHeadMiss}}), beyondHead, &upper, -1},
      {"e acute folds to E acute", Text(100, {{50, "\xE9t\xC9"}}), "\xC9T\xC9", &upper, 50},
      {"s caron folds to S caron", Text(100, {{50, "\x9A"}}), "\x8A", &upper, 50},
      {"y diaeresis folds to Y diaeresis, two bits apart", Text(100, {{50, "a\xFF"}}), "A\x9F", &upper, 50},
      {"inverted question mark and sharp s are no Y diaeresis", Text(100, {{20, "a\xBF"}, {50, "a\xDF"}}), "A\x9F",
       &upper, -1},
      {"the division sign has no capital", Text(100, {{50, "\xF7"}}), "\xD7", &upper, -1},
      {"sharp s has no capital", Text(100, {{50, "s\xDF"}}), "S\xDF", &upper, 50},
      {"a pattern byte nothing folds to", Text(100, {{50, "abc"}}), "AbC", &upper, -1},
      {"longest pattern", longText, longPattern, &upper, 1},
      {"longest pattern, one byte off", longNearMiss, longPattern, &upper, -1},
  };
  for (SimdLevel level : LevelsHere()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + Name(level));
      EXPECT_EQ(Find(c.data, c.pattern, *c.fold, level), c.expected);
    }
  }
}

// Every candidate lane of every vector, and the scalar tail after them: the marker
// at each offset of a text made of near misses, which pass the anchors often.
TEST(FoldedSearch, FindsTheMarkerAtEveryOffset) {
  const ByteTable& upper = platform::Cp1252UpperCaseTable();
  std::string nearMisses;
  while (nearMisses.size() < 300) nearMisses += "s.open (sys & \"\\Kernel.vbs\"] (";
  nearMisses.resize(300);
  for (SimdLevel level : LevelsHere()) {
    for (std::size_t at = 0; at + kMarker.size() <= nearMisses.size(); ++at) {
      std::string data = nearMisses;
      data.replace(at, kMarker.size(), "s.OPEN (sys & \"\\kernel.VBS\")");
      ASSERT_EQ(Find(data, kMarker, upper, level), static_cast<std::ptrdiff_t>(at)) << Name(level);
    }
  }
}

// Every level agrees with a plain byte-by-byte search, on inputs dense in near misses.
TEST(FoldedSearch, AgreesWithPlainSearchOnRandomInputs) {
  const ByteTable& upper = platform::Cp1252UpperCaseTable();
  std::mt19937 rng(12345);
  const std::string alphabet = std::string("aAbB<>/\xE9\xC9\xFF\x9F\xBF ") + std::string(1, '\0');
  for (int round = 0; round < 3000; ++round) {
    std::string data(rng() % 300, ' ');
    for (char& c : data) c = alphabet[rng() % alphabet.size()];
    std::string pattern(1 + rng() % (rng() % 4 == 0 ? 40 : 6), ' ');
    for (char& c : pattern) {
      do c = static_cast<char>(upper[static_cast<unsigned char>(alphabet[rng() % alphabet.size()])]);
      while (c == '\0');
    }
    const bool exact = rng() % 4 == 0;
    const ByteTable& fold = exact ? FoldedSearch::Identity() : upper;
    const std::ptrdiff_t expected = Naive(data, pattern, fold);
    for (SimdLevel level : LevelsHere()) {
      ASSERT_EQ(Find(data, pattern, fold, level), expected) << "round " << round << ", " << Name(level);
    }
  }
}

}  // namespace
}  // namespace kovrin
