#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace kovrin::platform {
namespace {

TEST(MatchesWildcard, FollowsTheWindowsRules) {
  const struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"index.html", "*.ht*", true},
      {"INDEX.HTM", "*.ht*", true},
      {"Page.Html", "*.HT*", true},
      {"a.ht", "*.ht*", true},
      {"page.shtml", "*.ht*", false},
      {"html", "*.ht*", false},
      {".htaccess", "*.ht*", true},
      {"a.b.htm", "*.ht*", true},
      {"readme", "*.*", true},
      {"a.b", "*.*", true},
      {"readme", "readme.*", true},
      {"kernel.exe", "kernel.exe", true},
      {"kernel.exe", "KERNEL.EXE", true},
      {"mykernel.exe", "kernel.exe", false},
      {"kernel.vbs", "kernel.v?s", true},
      {"kernel.vs", "kernel.v?s", false},
      {"caf\xE9.htm", "CAF\xC9.*", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
  }
}

}  // namespace
}  // namespace kovrin::platform
