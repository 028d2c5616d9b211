// kovrin-cli watch on Windows, as the Task Scheduler runs it: pages that reach the site
// by every way an upload writes them are reported repaired, Ctrl+C ends the watch
// whole (summary, journal), and undo puts every page back. Waits poll what the child
// reported within generous bounds and judge by it, never by how long it took.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_program.h"
#include "cli/win32/child.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

void WritePage(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << InfectedPage();
}

// Polls the child's JSON lines until wanted holds; false at the deadline or its end.
bool WaitFor(Child& child, const std::function<bool(const std::vector<Json>&)>& wanted) {
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < end) {
    std::vector<Json> objects;
    for (const std::string& line : Lines(child.OutSoFar())) objects.push_back(Json::parse(line, nullptr, false));
    if (wanted(objects)) return true;
    if (child.Ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::set<std::string> Repaired(const std::vector<Json>& objects) {
  std::set<std::string> paths;
  for (const Json& object : objects) {
    if (object.value("type", "") == "page" && object.value("status", "") == "repaired") {
      paths.insert(object["path"].value("text", ""));
    }
  }
  return paths;
}

TEST(WatchOnWindows, RepairsPagesAsTheyArriveAndEndsWholeOnCtrlC) {
  TempDir dir, work;
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);
  const std::string journal = work.File("watch.journal");
  Child child({"watch", "--repair", "--json", "--journal", journal, site.string()}, CREATE_NO_WINDOW);
  ASSERT_TRUE(child.Started());
  std::thread reader([&] { child.ReadAllOut(); });
  struct Ender {  // a failed wait leaves no child behind, nor the reader waiting on it
    Child& child;
    std::thread& reader;
    ~Ender() {
      child.Terminate();
      if (reader.joinable()) reader.join();
    }
  } ender{child, reader};

  ASSERT_TRUE(WaitFor(child, [](const std::vector<Json>& objects) {
    for (const Json& object : objects) {
      if (object.value("event", "") == "watching") return object.value("backend", "") == "ReadDirectoryChangesW";
    }
    return false;
  })) << child.err;

  // One write; written under another name, then renamed; nested folders made and filled.
  std::vector<fs::path> pages{site / "single.html", site / "renamed.htm", site / "n1" / "n2" / "deep.html"};
  WritePage(pages[0]);
  WritePage(site / "upload.part");
  fs::rename(site / "upload.part", pages[1]);
  fs::create_directories(pages[2].parent_path());
  WritePage(pages[2]);
  std::set<std::string> wanted;
  for (const fs::path& page : pages) wanted.insert(page.string());
  ASSERT_TRUE(WaitFor(child, [&](const std::vector<Json>& objects) { return Repaired(objects) == wanted; }))
      << child.OutSoFar() << child.err;
  for (const fs::path& page : pages) EXPECT_EQ(ReadAll(page.string()), RepairedPage()) << page;

  // As the console delivers it (Wine's GenerateConsoleCtrlEvent may not reach a child).
  SendConsoleEvents(child, {CTRL_C_EVENT});
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (!child.Ended() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(child.Ended()) << "the watch did not end on Ctrl+C: " << child.OutSoFar();
  reader.join();
  EXPECT_EQ(child.Wait(), 0u) << child.out << child.err;
  const std::vector<std::string> lines = Lines(child.out);
  ASSERT_FALSE(lines.empty()) << child.err;
  const Json summary = Json::parse(lines.back());
  EXPECT_EQ(summary.value("type", ""), "summary") << summary;
  EXPECT_EQ(summary["stopped_by"], "Ctrl+C") << summary;
  EXPECT_EQ(summary["repaired"], pages.size()) << summary;
  EXPECT_EQ(summary["errors"], 0) << child.out;

  const ProgramRun undo = RunCli({"undo", "--json", journal});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  for (const fs::path& page : pages) EXPECT_EQ(ReadAll(page.string()), InfectedPage()) << page;
}

}  // namespace
}  // namespace kovrin::test
