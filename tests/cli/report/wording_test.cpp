#include "cli/report/wording.h"

#include <gtest/gtest.h>

namespace kovrin::cli {
namespace {

TEST(Wording, CountsTakeTheNounsNumber) {
  EXPECT_EQ(Count(0, "error", "errors"), "0 errors");
  EXPECT_EQ(Count(1, "error", "errors"), "1 error");
  EXPECT_EQ(Count(2, "new variant", "new variants"), "2 new variants");
}

TEST(Wording, SizesInTheProgressLinesUnits) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1.0 kB"},
      {2319, "2.3 kB"},
      {9949, "9.9 kB"},
      {9950, "10 kB"},
      {52000, "52 kB"},
      {999499, "999 kB"},
      {999500, "1.0 MB"},
      {1100000000, "1.1 GB"},
      {512000000, "512 MB"},
      {3000000000000, "3.0 TB"},
      {INT64_MAX, "9.2 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace kovrin::cli
