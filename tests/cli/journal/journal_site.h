#pragma once
// Infected pages whose repair the journal must be able to undo, each with what it
// holds before and after the cut.

#include <map>
#include <string>

#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {

class JournalSite {
 public:
  JournalSite() {
    Add("index.html", InfectedPage(), RepairedPage());
    // The payload rule: the payload marker and the 50 bytes before it go.
    const std::string payload = Filler(700) + WormScript();
    Add("news/payload.htm", payload, payload.substr(0, payload.find("filevbs1=") - 50));
    // The payload marker near the start: nothing is kept.
    Add("news/empty-after.htm", WormScript(), "");
    // More removed than any buffer holds, in a page larger than a read chunk.
    const std::string big = Filler(300000) + "</html>\r\n" + Filler(250000) + WormScript();
    Add("archive/big.html", big, big.substr(0, 300000 + 8));
#ifndef _WIN32
    // A name that is not UTF-8 (Latin-1) with a control character in it.
    Add("caf\xE9\x01.html", InfectedPage(), RepairedPage());
#endif
    clean_ = dir.Write("clean.html", CleanPage());
  }

  std::string Root() const { return dir.Path().string(); }

  // Every page holds what it held before the repair.
  void ExpectOriginal() const {
    for (const auto& [path, page] : pages) EXPECT_EQ(ReadAll(path), page.original) << path;
    EXPECT_EQ(ReadAll(clean_), CleanPage());
  }
  void ExpectRepaired() const {
    for (const auto& [path, page] : pages) EXPECT_EQ(ReadAll(path), page.repaired) << path;
    EXPECT_EQ(ReadAll(clean_), CleanPage());
  }

  struct Page {
    std::string original, repaired;
  };
  TempDir dir;
  std::map<std::string, Page> pages;  // by the path the walk gives

 private:
  void Add(const std::string& name, const std::string& original, const std::string& repaired) {
    dir.Write(name, original);
    pages[(dir.Path() / name).make_preferred().string()] = {original, repaired};
  }
  std::string clean_;
};

}  // namespace kovrin::test
