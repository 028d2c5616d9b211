// One reading of a page for the three markers gives the answers of the window's three
// FindInFile searches, made one after the other: on a table of pages built to meet
// every rule (case, NUL bytes, chunk boundaries, first occurrences, which search is
// asked at all), and on many generated ones.

#include "engine/marker_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/find_in_file.h"
#include "engine/markers.h"
#include "platform/fault.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

using platform::Op;
namespace fault = platform::fault;

// What the repair run's searches answer, each reading the file again: the end tag only
// on an infected page, the payload marker only on an infected page without one.
MarkerOffsets ThreeSearches(const std::string& path, const MarkerTexts& texts) {
  MarkerOffsets found;
  found.infection = FindInFile(path, texts.infection, false);
  if (found.infection < 0) return found;
  found.endTag = FindInFile(path, texts.endTag, false);
  if (found.endTag < 0) found.payload = FindInFile(path, texts.payload, false);
  return found;
}

MarkerOffsets OneReading(const std::string& path, const MarkerSearch& search, std::int64_t* bytesRead = nullptr) {
  platform::File file;
  EXPECT_EQ(file.OpenRead(path), platform::kSuccess);
  return search.Find(file, bytesRead);
}

void ExpectSame(const MarkerOffsets& got, const MarkerOffsets& expected) {
  EXPECT_EQ(got.infection, expected.infection);
  EXPECT_EQ(got.endTag, expected.endTag);
  EXPECT_EQ(got.payload, expected.payload);
}

const MarkerTexts kMarkers{kInfectionMarker, kDocumentEndTag, kPayloadMarker};

// content with each text written over it at its offset.
std::string Page(std::size_t size, std::vector<std::pair<std::size_t, std::string>> texts, char filler = 'x') {
  std::string page(size, filler);
  for (const auto& [at, text] : texts) page.replace(at, text.size(), text);
  return page;
}

TEST(MarkerSearch, GivesTheAnswersOfTheThreeSearches) {
  const std::string marker = kInfectionMarker, tag = kDocumentEndTag, payload = kPayloadMarker;
  const std::string nul(1, '\0');
  const std::size_t chunk = kChunkSize;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"clean with a tag and a payload", Page(500, {{10, tag}, {100, payload}})},
      {"tag before the marker", Page(600, {{100, tag}, {300, marker}})},
      {"tag after the marker", Page(600, {{300, marker}, {400, tag}})},
      {"no tag, a payload", Page(600, {{100, payload}, {300, marker}})},
      {"neither", Page(600, {{300, marker}})},
      {"capitals", Page(600, {{100, "</HTML>"}, {300, "S.OPEN (SYS & \"\\KERNEL.VBS\")"}})},
      {"two of each", Page(900, {{50, tag}, {100, marker}, {200, tag}, {300, marker}})},
      {"a NUL splits the tag", Page(600, {{100, "</ht" + nul + "ml>"}, {300, marker}, {500, payload}})},
      {"the marker across the first chunk's end", Page(200000, {{chunk - 10, marker}, {190000, tag}})},
      {"the tag across the first chunk's end, the marker in the last",
       Page(300000, {{chunk - 3, tag}, {290000, marker}})},
      {"the payload across the second chunk's end", Page(400000, {{2 * chunk - 30 - 5, payload}, {10, marker}})},
      {"a page of exactly one chunk", Page(chunk, {{chunk - marker.size(), marker}, {0, payload}})},
      {"a page one byte longer than a chunk", Page(chunk + 1, {{chunk - 20, marker}, {chunk - 6, tag}})},
      {"the tag in the last chunk, the marker in the first", Page(2 * chunk + 100, {{5, marker}, {2 * chunk, tag}})},
      {"only the tag, late", Page(3 * chunk, {{3 * chunk - 7, tag}})},
  };
  test::TempDir dir;
  const MarkerSearch search;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("page.htm", c.content);
    std::int64_t read = 0;
    ExpectSame(OneReading(path, search, &read), ThreeSearches(path, kMarkers));
    // Each byte once, and the overlap again at each chunk boundary.
    const std::int64_t boundaries = c.content.size() > chunk ? static_cast<std::int64_t>(c.content.size() / chunk) : 0;
    EXPECT_LE(read,
              static_cast<std::int64_t>(c.content.size()) + boundaries * static_cast<std::int64_t>(marker.size()));
  }
}

TEST(MarkerSearch, AgreesWithTheThreeSearchesOnGeneratedPages) {
  std::mt19937 rng(20240611);
  const std::vector<MarkerTexts> texts = {
      kMarkers,
      {"ab", "b", "abc"},                   // texts inside each other
      {"zz", "z", "q"},                     // one byte
      {std::string("a\0b", 3), "", "xyz"},  // searched up to the NUL; an empty one is never found
      {std::string(300, 'y'), "y", "yy"},   // longer than the others, over runs of the filler
  };
  const std::string alphabet = std::string("abqxyzABQXYZ\0\r\n<>/", 18);
  test::TempDir dir;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const MarkerSearch search(texts[t]);
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(testing::Message() << "texts " << t << ", round " << round);
      // Mostly small pages, some across one or two chunk ends.
      const std::size_t size = round % 4 == 0 ? kChunkSize + rng() % (kChunkSize + 600) : rng() % 3000;
      std::string page(size, 'x');
      for (char& c : page) {
        if (rng() % 8 == 0) c = alphabet[rng() % alphabet.size()];
      }
      // Occurrences, often next to the chunk ends.
      const std::string* all[] = {&texts[t].infection, &texts[t].endTag, &texts[t].payload};
      for (int k = 0; k < 6 && size > 0; ++k) {
        const std::string& text = *all[rng() % 3];
        std::size_t at = rng() % size;
        if (k % 2 == 0 && size > kChunkSize) at = kChunkSize - rng() % (text.size() + 2);
        page.replace(at, std::min(text.size(), size - at), text.substr(0, size - at));
      }
      const std::string path = dir.Write("page.htm", page);
      ExpectSame(OneReading(path, search), ThreeSearches(path, texts[t]));
    }
  }
}

TEST(MarkerSearch, FailuresAreFindInFilesAndTooLongTextsAreRefused) {
  test::TempDir dir;
  const std::string path = dir.Write("page.htm", Page(3 * kChunkSize, {{100, kInfectionMarker}}));
  const MarkerSearch search;
  for (const Op op : {Op::Length, Op::Read, Op::Seek}) {
    fault::Scope scope;
    platform::File file;
    ASSERT_EQ(file.OpenRead(path), platform::kSuccess);
    fault::FailNth(op, platform::kIoDevice);
    EXPECT_THROW(search.Find(file), EInOutError);
  }
  EXPECT_THROW(MarkerSearch(MarkerTexts{std::string(kChunkSize, 'a'), "b", "c"}), Exception);
}

}  // namespace
}  // namespace kovrin
