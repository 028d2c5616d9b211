// kovrin-cli repair: the window's cuts, and what the window cannot say.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_site.h"
#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "discovery/collect_files.h"
#include "support/repair_rig.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, Json> PagesByPath(const ProgramRun& run, Json& summary) {
  std::map<std::string, Json> pages;
  for (Json& object : JsonLines(run)) {
    if (object.at("type") == "summary") {
      summary = object;
    } else if (object.at("type") != "skipped") {  // folders passed over: the walk's tests
      pages[object.at("path").at("text").get<std::string>()] = object;
    }
  }
  return pages;
}

// Every file below root with its bytes, by its path relative to root.
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).generic_string()] = ReadAll(entry.path().string());
  }
  return files;
}

TEST(CliRepair, LeavesEveryPageAsTheWindowsRepairRunDoes) {
  const CliSite window, console;

  std::vector<std::string> list;
  CollectFiles(list, window.Root(), "*.ht*");
  RepairRig rig(list);
  rig.Run();

  const ProgramRun run = RunCli({"repair", "--json", "--no-journal", console.Root()});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;  // a new variant and marker remains are left
  EXPECT_EQ(Contents(console.dir.Path()), Contents(window.dir.Path()));

  Json summary;
  const std::map<std::string, Json> pages = PagesByPath(run, summary);
  const std::map<std::string, std::string> statuses = {
      {"index.html", "repaired"},           {"news/payload.htm", "repaired"},
      {"news/variant.html", "new_variant"}, {"news/late-tag.html", "marker_remains"},
      {"tag-last.htm", "marker_remains"},
  };
  for (const auto& [name, status] : statuses) {
    const std::string path = (console.dir.Path() / name).make_preferred().string();
    ASSERT_EQ(pages.count(path), 1u) << name;
    EXPECT_EQ(pages.at(path).at("status"), status) << name;
  }
  EXPECT_EQ(pages.size(), statuses.size());
  EXPECT_EQ(summary.at("command"), "repair");
  EXPECT_EQ(summary.at("infected"), 5);
  EXPECT_EQ(summary.at("repaired"), 2);
  EXPECT_EQ(summary.at("new_variants"), 1);
  EXPECT_EQ(summary.at("marker_remains"), 2);
  EXPECT_EQ(summary.at("errors"), 0);

  // Cut to what the rule keeps; the page whose tag ends it is not touched at all.
  const auto& index = pages.at((console.dir.Path() / "index.html").make_preferred().string());
  EXPECT_EQ(index.at("removed_bytes"), static_cast<std::int64_t>(InfectedPage().size() - RepairedPage().size()));
  EXPECT_EQ(ReadAll((console.dir.Path() / "index.html").string()), RepairedPage());
  const std::string tagLast = std::string(kInfectionMarker) + "</html>";
  EXPECT_EQ(ReadAll((console.dir.Path() / "tag-last.htm").string()), tagLast);
}

TEST(CliRepair, ExitCodes) {
  TempDir dir;
  dir.Write("a.html", InfectedPage());
  dir.Write("b/c.htm", Filler(500) + WormScript());
  dir.Write("clean.html", CleanPage());
  const ProgramRun first = RunCli({"repair", "--no-journal", dir.Path().string()});
  EXPECT_EQ(first.exitCode, 0) << first.out;  // everything found was repaired
  EXPECT_EQ(Lines(first.out).size(), 3u) << first.out;
  const ProgramRun again = RunCli({"repair", "--no-journal", dir.Path().string()});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(Lines(again.out).size(), 1u) << again.out;  // nothing left: the summary alone
}

TEST(CliRepair, ACutThatCannotBeMadeIsAnError) {
  TempDir dir;
  const std::string readOnly = dir.Write("read-only.html", InfectedPage());
  MakeReadOnly(readOnly);
  struct Case {
    std::string path;
    std::string why;
    bool searched;  // a link is not even searched: it may lead out of the folder named
  };
  std::vector<Case> cases = {{readOnly, "", true}};
#ifndef _WIN32
  // A link to a page elsewhere, and a page with a second name: cutting either would
  // reach beyond the folder named.
  TempDir outside;
  const std::string target = outside.Write("elsewhere.html", InfectedPage());
  const std::string link = dir.File("link.html");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string linked = outside.Write("linked.html", InfectedPage());
  const std::string second = dir.File("second-name.html");
  ASSERT_EQ(::link(linked.c_str(), second.c_str()), 0);
  cases.push_back({link, "link", false});
  cases.push_back({second, "other names", true});
#endif
  const ProgramRun run = RunCli({"repair", "--json", "--no-journal", dir.Path().string()});
  EXPECT_EQ(run.exitCode, 2);
  Json summary;
  const std::map<std::string, Json> pages = PagesByPath(run, summary);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(pages.count(c.path), 1u) << run.out;
    const Json& page = pages.at(c.path);
    EXPECT_EQ(page.at("status"), "error");
    EXPECT_EQ(page.contains("rule"), c.searched);
    if (c.searched) {
      EXPECT_EQ(page.at("rule"), "end_tag");
    }
    EXPECT_NE(page.at("error").at("message").get<std::string>().find(c.why), std::string::npos);
    EXPECT_EQ(ReadAll(c.path), InfectedPage());
  }
  EXPECT_EQ(summary.at("errors"), static_cast<int>(cases.size()));
#ifndef _WIN32
  EXPECT_EQ(ReadAll(target), InfectedPage());
  EXPECT_EQ(ReadAll(linked), InfectedPage());
#endif
}

}  // namespace
}  // namespace kovrin::test
