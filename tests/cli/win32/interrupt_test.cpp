// A repair stopped from outside on Windows: a reader that closes the pipe, Ctrl+Break,
// Ctrl+C and the console's close, and a second Ctrl+C. Every page is as it was or exactly cut, the report lists
// every page cut, the journal is whole, the summary says the run was interrupted, and
// the exit code is 2.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/interrupt_site.h"
#include "cli/run_program.h"
#include "cli/win32/child.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Fewer than on Linux: a process and every file call cost more under Wine.
constexpr int kPages = 600;

// Waits until the file has grown to size bytes or the child ended; false when it ended.
bool WaitForGrowth(const std::string& path, std::uintmax_t size, const Child& child) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    std::error_code ec;
    const auto now = fs::file_size(path, ec);
    if (!ec && now >= size) return true;
    if (child.Ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CliInterrupt, AClosedStandardOutputStopsTheRunWithOneLine) {
  TempDir dir, work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    // As `repair | more`, left after a few lines.
    const int read = std::uniform_int_distribution<int>(1, 50)(random);
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("p")).append(".journal");
    SCOPED_TRACE(std::to_string(read) + " lines");
    Child child({"repair", "--json", "-j2", "--journal", journal, root}, CREATE_NO_WINDOW);
    ASSERT_TRUE(child.Started());
    child.ReadLinesAndClose(read);
    EXPECT_EQ(child.Wait(), 2u);
    EXPECT_EQ(child.err,
              "kovrin-cli: repair interrupted: standard output was closed (broken pipe); journal " + journal + "\r\n");
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    EXPECT_LT(cut.size(), site.Size());
    const std::vector<std::string> lines = Lines(child.out);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(read));
    for (const std::string& line : lines) {
      EXPECT_EQ(cut.count(Json::parse(line).at("path").at("text").get<std::string>()), 1u) << line;
    }
    ExpectWholeJournal(journal, cut.size());
    UndoAll(journal, site);
    if (HasFailure()) return;
  }
}

TEST(CliInterrupt, AConsoleEventFinishesTheCutsTakenReportsThemAndClosesTheJournal) {
  TempDir dir, work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  const ProgramRun whole = RunCli({"repair", "-j2", "-q", "--journal", work.File("whole.journal"), root});
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  const auto wholeSize = fs::file_size(work.File("whole.journal"));
  site.Restore();

  const struct {
    DWORD event;
    const char* name;
  } events[] = {{CTRL_BREAK_EVENT, "Ctrl+Break"}, {CTRL_C_EVENT, "Ctrl+C"}, {CTRL_CLOSE_EVENT, "the console's close"}};
  int midway = 0;
  for (int round = 0; round < 3; ++round) {
    const auto& stop = events[round];
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("e")).append(".journal");
    SCOPED_TRACE(stop.name);
    // A group of its own, so that a console event reaches the child and not this test.
    Child child({"repair", "--json", "-j2", "--journal", journal, root},
                CREATE_NO_WINDOW | (stop.event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0));
    ASSERT_TRUE(child.Started());
    std::thread reader([&] { child.ReadAllOut(); });
    if (WaitForGrowth(journal, wholeSize * (round + 1) / 5, child)) {
      RecordProperty(std::string("delivery of ") + stop.name, SendConsoleEvents(child, {stop.event}));
    }
    reader.join();
    const DWORD code = child.Wait();
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    const std::vector<std::string> lines = Lines(child.out);
    ASSERT_FALSE(lines.empty()) << child.err;
    const Json summary = Json::parse(lines.back());
    EXPECT_EQ(RepairedInReport(lines), cut);
    if (summary.at("interrupted") == true) {
      EXPECT_EQ(code, 2u);
      EXPECT_EQ(summary.at("interrupted_by"), stop.name);
      EXPECT_EQ(child.err,
                "kovrin-cli: repair interrupted: " + std::string(stop.name) + "; journal " + journal + "\r\n");
      midway += !cut.empty() && cut.size() < site.Size();
    } else {
      // The run ended before the event came.
      EXPECT_EQ(code, 0u) << child.err;
      EXPECT_EQ(cut.size(), site.Size());
    }
    ExpectWholeJournal(journal, cut.size());
    UndoAll(journal, site);
    if (HasFailure()) return;
  }
  EXPECT_GE(midway, 2);
}

TEST(CliInterrupt, ASecondCtrlCEndsAtOnceAndTheJournalStaysReadable) {
  TempDir dir, work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  const std::string journal = work.File("c.journal");
  Child child({"repair", "--json", "-j2", "--journal", journal, root}, CREATE_NO_WINDOW);
  ASSERT_TRUE(child.Started());
  std::thread reader([&] { child.ReadAllOut(); });
  if (WaitForGrowth(journal, 20000, child)) {
    SendConsoleEvents(child, {CTRL_C_EVENT, CTRL_C_EVENT});
  }
  reader.join();
  const DWORD code = child.Wait();
  // Ended at once, or had finished its stop before the second came.
  EXPECT_TRUE(code == STATUS_CONTROL_C_EXIT || code == 2u) << code;
  RecordProperty("exit code", std::to_string(code));
  const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
  // Readable up to its last whole record, which covers every page cut.
  const ProgramRun undo = RunCli({"undo", "--json", journal});
  const std::vector<std::string> lines = Lines(undo.out);
  ASSERT_FALSE(lines.empty()) << undo.err;
  const Json summary = Json::parse(lines.back());
  EXPECT_EQ(summary.at("restored"), cut.size()) << lines.back();
  EXPECT_EQ(summary.at("errors"), 0);
  site.ExpectAsItWas();
}

}  // namespace
}  // namespace kovrin::test
