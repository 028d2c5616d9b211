#pragma once
// A site of infected pages for the runs stopped from outside, and the checks every
// such run must pass: each page as it was or exactly cut, the report naming every page
// cut, the journal whole and covering every cut.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {

// Infected pages in folders of fifty, each cut by the end tag rule.
class InterruptSite {
 public:
  InterruptSite(const TempDir& dir, int count) {
    for (int i = 0; i < count; ++i) {
      // Built by appending: GCC 12 warns falsely on "f" + std::to_string(...).
      std::string name = std::to_string(i / 50);
      name.insert(0, 1, 'f').append("/p").append(std::to_string(i)).append(".html");
      const std::string body = Filler(100 + (i * 37) % 700);
      const std::string path = dir.Write(name, body + "</html>\r\n" + WormScript());
      // As the walk spells it, with the system's separators.
      pages_.push_back({std::filesystem::path(path).make_preferred().string(), body});
    }
  }

  std::size_t Size() const { return pages_.size(); }

  // Writes every page as it was before any repair.
  void Restore() const {
    for (const Page& page : pages_) {
      std::ofstream out(std::filesystem::path(page.path), std::ios::binary | std::ios::trunc);
      out << Original(page);
      ASSERT_TRUE(out.good()) << page.path;
    }
  }

  // Checks that every page is as it was or exactly cut; the paths of those cut.
  std::set<std::string> CheckEachAsItWasOrCut() const {
    std::set<std::string> cut;
    for (const Page& page : pages_) {
      const std::string now = ReadAll(page.path);
      if (now == page.body + "</html>\r") {
        cut.insert(page.path);
      } else {
        EXPECT_EQ(now, Original(page)) << page.path;
      }
    }
    return cut;
  }

  void ExpectAsItWas() const {
    for (const Page& page : pages_) EXPECT_EQ(ReadAll(page.path), Original(page)) << page.path;
  }

 private:
  struct Page {
    std::string path, body;
  };
  static std::string Original(const Page& page) { return page.body + "</html>\r\n" + WormScript(); }

  std::vector<Page> pages_;
};

// The journal read by undo --dry-run: whole, and a record for each page cut.
// as: the program and what runs it, when not the test's own kovrin-cli as this user.
inline ProgramRun RunCliAs(const std::vector<std::string>& as, const std::vector<std::string>& args) {
  if (as.empty()) return RunCli(args);
  std::vector<std::string> rest(as.begin() + 1, as.end());
  rest.insert(rest.end(), args.begin(), args.end());
  return RunProgram(as.front(), rest);
}

inline void ExpectWholeJournal(const std::string& journal, std::size_t cut, const std::vector<std::string>& as = {}) {
  const ProgramRun dry = RunCliAs(as, {"undo", "--dry-run", "--json", journal});
  const std::vector<std::string> lines = Lines(dry.out);
  ASSERT_FALSE(lines.empty()) << dry.err;
  const nlohmann::json summary = nlohmann::json::parse(lines.back());
  EXPECT_EQ(summary.at("damaged"), false) << lines.back() << dry.err;
  EXPECT_EQ(dry.err.find("damaged"), std::string::npos) << dry.err;
  EXPECT_EQ(summary.at("records"), cut) << lines.back();
  EXPECT_EQ(summary.at("errors"), 0);
}

// Undoes the journal; every page is as it was after.
inline void UndoAll(const std::string& journal, const InterruptSite& site, const std::vector<std::string>& as = {}) {
  const ProgramRun undo = RunCliAs(as, {"undo", "-q", journal});
  EXPECT_NE(undo.exitCode, -1) << undo.err;
  site.ExpectAsItWas();
}

// The pages a JSON report says were repaired; every line but the summary a whole
// object that says so.
inline std::set<std::string> RepairedInReport(const std::vector<std::string>& lines) {
  std::set<std::string> repaired;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    nlohmann::json object;
    try {
      object = nlohmann::json::parse(lines[i]);
    } catch (const nlohmann::json::exception&) {
      ADD_FAILURE() << "a torn line: " << lines[i];
      continue;
    }
    EXPECT_EQ(object.at("status"), "repaired") << lines[i];
    repaired.insert(object.at("path").at("text").get<std::string>());
  }
  return repaired;
}

}  // namespace kovrin::test
