// kovrin-cli system and repair --system: the clean-up's steps, one line each.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "platform/error.h"
#include "platform/error_text.h"
#include "support/child_process.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

// The file objects' paths and statuses, in their order.
std::vector<std::pair<std::string, std::string>> Files(const std::vector<Json>& objects) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Json& object : objects) {
    if (object.at("type") == "file") {
      files.emplace_back(object.at("path").at("text").get<std::string>(), object.at("status").get<std::string>());
    }
  }
  return files;
}

// Ending every process of the worm's name reaches, natively, the stand-ins other test
// programs run at the same time; under Wine the test prefix's processes are this
// test's own.
bool MayEndProcesses() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

TEST(CliSystem, ADryRunListsWhatIsThereAndTouchesNothing) {
  TestWindowsDir dir;
  if (!dir.SkipReason().empty()) GTEST_SKIP() << dir.SkipReason();
  const std::vector<std::string> worm = dir.WormFiles();
  dir.PutFile(worm[0]);  // system32\kernel.vbs
  dir.PutFile(worm[5]);  // kernel.exe in the Windows folder

  const ProgramRun run = RunCli({"system", "--dry-run", "--json", "--windows-dir", dir.Windows()});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<Json> objects = JsonLines(run);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {worm[0], "present"}, {worm[1], "absent"}, {worm[2], "absent"},
      {worm[3], "absent"},  {worm[4], "absent"}, {worm[5], "present"},
  };
  EXPECT_EQ(Files(objects), expected);
  for (const Json& object : objects) {
    if (object.at("type") != "process") continue;
    EXPECT_EQ(object.at("status"), "found");
  }
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back().at("type"), "summary");
  EXPECT_EQ(objects.back().at("dry_run"), true);
  EXPECT_EQ(objects.back().at("files_deleted"), 0);
  EXPECT_TRUE(fs::exists(worm[0]));
  EXPECT_TRUE(fs::exists(worm[5]));
}

TEST(CliSystem, DeletesTheDroppedFilesAndEndsTheWorm) {
  if (!MayEndProcesses()) GTEST_SKIP() << "natively the clean-up would end other test programs' worm stand-ins";
  TestWindowsDir dir;
  if (!dir.SkipReason().empty()) GTEST_SKIP() << dir.SkipReason();
  TempDir bin;
  ChildProcess worm(CopySleeper(bin.Path(), "kernel.exe"));
  ASSERT_TRUE(worm.Started());
  const std::vector<std::string> files = dir.WormFiles();
  dir.PutFile(files[1]);
  dir.PutFile(files[2]);

  const ProgramRun run = RunCli({"system", "--json", "--windows-dir", dir.Windows()});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;  // traces were found
  const std::vector<Json> objects = JsonLines(run);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {files[0], "absent"}, {files[1], "deleted"}, {files[2], "deleted"},
      {files[3], "absent"}, {files[4], "absent"},  {files[5], "absent"},
  };
  EXPECT_EQ(Files(objects), expected);
  bool ended = false;
  for (const Json& object : objects) {
    if (object.at("type") == "process" && object.at("id") == worm.Id()) {
      EXPECT_EQ(object.at("status"), "terminated");
      ended = true;
    }
  }
  EXPECT_TRUE(ended) << run.out;
  EXPECT_TRUE(worm.WaitEnded(std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(files[1]));

  const ProgramRun again = RunCli({"system", "--windows-dir", dir.Windows()});
  EXPECT_EQ(again.exitCode, 0) << again.out;
}

TEST(CliSystem, RepairRunsTheCleanUpFirst) {
  if (!MayEndProcesses()) GTEST_SKIP() << "natively the clean-up would end other test programs' worm stand-ins";
  TestWindowsDir dir;
  if (!dir.SkipReason().empty()) GTEST_SKIP() << dir.SkipReason();
  dir.PutFile(dir.WormFiles()[0]);
  TempDir site;
  site.Write("index.html", InfectedPage());

  const ProgramRun run =
      RunCli({"repair", "--system", "--json", "--no-journal", "--windows-dir", dir.Windows(), site.Path().string()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;  // everything found is gone
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_EQ(objects.size(), 6u + 1u + 1u) << run.out;
  EXPECT_EQ(objects.front().at("type"), "file");
  EXPECT_EQ(objects.front().at("status"), "deleted");
  EXPECT_EQ(objects[6].at("status"), "repaired");
  EXPECT_EQ(objects[7].at("files_deleted"), 1);
  EXPECT_EQ(objects[7].at("repaired"), 1);
  EXPECT_EQ(ReadAll(site.File("index.html")), RepairedPage());
}

// A Windows folder that is not there gives no all-clear: one line that says nothing
// was looked at, and what to do, and exit code 2; no file or process is touched.
TEST(CliSystem, NoWindowsFolderMeansNothingLookedAt) {
  TempDir dir;
  const std::string file = dir.Write("windows.txt", "not a folder");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> prefix;  // WINEPREFIX for the run, when set
    platform::ErrorCode code;
    std::string folder;  // as reported
    std::string remedy;  // in the message
  };
  std::vector<Case> cases = {
      {"missing",
       {"--windows-dir", dir.File("nowhere")},
       {},
       platform::kFileNotFound,
       dir.File("nowhere"),
       "with --windows-dir"},
      {"a file", {"--windows-dir", file}, {}, platform::kDirectoryInvalid, file, "with --windows-dir"},
  };
#ifndef _WIN32
  // The Wine prefix's folder, from WINEPREFIX, when the prefix is not there.
  const std::string prefix = dir.File("no-prefix");
  cases.push_back({"no Wine prefix", {}, prefix, platform::kFileNotFound, prefix + "/drive_c/windows", "WINEPREFIX"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> env;
    if (c.prefix) env.emplace("WINEPREFIX", c.prefix);
    std::vector<std::string> args{"system", "--json"};
    // Natively the run must not end other tests' worm stand-ins if it went wrong.
    if (!MayEndProcesses()) args.push_back("--dry-run");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    const std::vector<Json> objects = JsonLines(run);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    EXPECT_EQ(objects[0].at("type"), "windows_folder");
    EXPECT_EQ(objects[0].at("path").at("text"), c.folder);
    EXPECT_EQ(objects[0].at("status"), "error");
    EXPECT_EQ(objects[0].at("error").at("code"), c.code.Code());
    const std::string message = objects[0].at("error").at("message");
    EXPECT_EQ(message.rfind("nothing looked at: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.remedy), std::string::npos) << message;
    EXPECT_EQ(objects[1].at("windows_folder"), nullptr);
    EXPECT_EQ(objects[1].at("traces"), 0);
    EXPECT_EQ(objects[1].at("errors"), 1);

    args.erase(args.begin() + 1);  // the human report
    const ProgramRun human = RunCli(args);
    EXPECT_EQ(human.exitCode, 2);
    const std::vector<std::string> lines = Lines(human.out);
    ASSERT_EQ(lines.size(), 2u) << human.out;
    // On Windows the code comes first: it is the system's own there.
    const std::string code = platform::ErrorCodesAreNative() ? "error " + std::to_string(c.code) + ": " : "";
    EXPECT_EQ(lines[0].rfind("error           Windows folder " + c.folder + "  " + code + "nothing looked at: ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[1].find("nothing looked at"), std::string::npos) << lines[1];
  }
}

// The folder looked in is named in the summary, so that a clean result says where.
TEST(CliSystem, TheSummaryNamesTheFolderLookedIn) {
  TestWindowsDir dir;
  if (!dir.SkipReason().empty()) GTEST_SKIP() << dir.SkipReason();
  const ProgramRun run = RunCli({"system", "--dry-run", "--json", "--windows-dir", dir.Windows()});
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back().at("windows_folder").at("text"), dir.Windows());
  const ProgramRun human = RunCli({"system", "--dry-run", "--windows-dir", dir.Windows()});
  EXPECT_NE(human.out.find("system (dry run): Windows folder " + dir.Windows() + ": "), std::string::npos) << human.out;
}

// repair --system goes on with the pages when there is no Windows folder, and says so.
TEST(CliSystem, RepairWithoutAWindowsFolderStillRepairsAndExits2) {
  TempDir site;
  site.Write("index.html", InfectedPage());
  const ProgramRun run = RunCli(
      {"repair", "--system", "--json", "--no-journal", "--windows-dir", site.File("nowhere"), site.Path().string()});
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_EQ(objects.size(), 3u) << run.out;
  EXPECT_EQ(objects[0].at("type"), "windows_folder");
  EXPECT_EQ(objects[1].at("status"), "repaired");
  EXPECT_EQ(objects[2].at("windows_folder"), nullptr);
  EXPECT_EQ(objects[2].at("errors"), 1);
  EXPECT_EQ(ReadAll(site.File("index.html")), RepairedPage());
}

}  // namespace
}  // namespace kovrin::test
