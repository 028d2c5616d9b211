#pragma once
// A small web site with a page for each thing the console reports, in a temporary
// folder.

#include <filesystem>
#include <map>
#include <string>

#include "engine/markers.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {

struct ExpectedPage {
  std::string status;  // as the JSON report spells it; "" for a page not reported
  std::string rule;
  std::int64_t cut = -1;
};

class CliSite {
 public:
  CliSite() {
    // The end tag rule: the tag and the byte after it stay.
    Add("index.html", InfectedPage(), {"infected", "end_tag", static_cast<std::int64_t>(RepairedPage().size())});
    // No end tag: the payload marker and the 50 bytes before it go.
    const std::string payload = Filler(600) + WormScript();
    Add("news/payload.htm", payload,
        {"infected", "payload", static_cast<std::int64_t>(payload.find("filevbs1=")) - 50});
    Add("news/variant.html", Filler(300) + kInfectionMarker + "\r\n", {"new_variant", "", -1});
    // The first end tag comes after the marker: the cut keeps it.
    const std::string late = Filler(100) + kInfectionMarker + "</html>\r\n<p>more</p>";
    Add("news/late-tag.html", late, {"marker_remains", "end_tag", static_cast<std::int64_t>(late.find("</html>")) + 8});
    // The tag ends the page: the cut would remove nothing.
    const std::string tagLast = std::string(kInfectionMarker) + "</html>";
    Add("tag-last.htm", tagLast, {"marker_remains", "end_tag", static_cast<std::int64_t>(tagLast.size()) + 1});
    Add("about.html", CleanPage(), {});
    Add(".git/infected.html", InfectedPage(), {});  // folders beginning with a period are not walked
    Add("notes.txt", InfectedPage(), {});           // not matched by the mask
  }

  void Add(const std::string& name, const std::string& content, ExpectedPage expected) {
    dir.Write(name, content);
    pages[(dir.Path() / name).make_preferred().string()] = {content, std::move(expected)};
  }

  std::string Root() const { return dir.Path().string(); }

  struct Page {
    std::string content;
    ExpectedPage expected;
  };
  TempDir dir;
  std::map<std::string, Page> pages;  // by the path the walk gives
};

}  // namespace kovrin::test
