// A repair killed at any instant leaves every page as it was or exactly cut, and a
// journal from which undo puts back every page it cut.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_program.h"
#include "engine/markers.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

#include "cli/journal/started_cli.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>

#include "cli/posix/spawn.h"
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifndef _WIN32

struct TreePage {
  std::string path, original, repaired;
};

// Pages of each rule in folders of fifty, every one infected.
std::vector<TreePage> WriteTree(const TempDir& dir, int count) {
  std::vector<TreePage> pages;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i / 50);
    name.insert(0, 1, 'f').append("/p").append(std::to_string(i)).append(".html");
    const std::string body = Filler(200 + (i * 37) % 900);
    std::string original, repaired;
    switch (i % 3) {
      case 0:
        original = body + "</html>\r\n" + WormScript();
        repaired = body + "</html>\r";
        break;
      case 1:
        original = body + WormScript();
        repaired = original.substr(0, original.find(kPayloadMarker) - 50);
        break;
      default:
        original = WormScript() + body;  // cut to nothing
        break;
    }
    pages.push_back({dir.Write(name, original), original, repaired});
  }
  return pages;
}

// Every page as it was or exactly cut; the number cut.
int CheckEachAsItWasOrCut(const std::vector<TreePage>& pages) {
  int cut = 0;
  for (const TreePage& page : pages) {
    const std::string now = ReadAll(page.path);
    if (now == page.repaired) {
      ++cut;
    } else {
      EXPECT_EQ(now, page.original) << page.path;
    }
  }
  return cut;
}

// Undoes journal and checks that every page is back.
void UndoAll(const std::string& journal, const std::vector<TreePage>& pages, int cut, bool finished) {
  const ProgramRun undo = RunCli({"undo", "--json", journal});
  const std::vector<std::string> lines = Lines(undo.out);
  ASSERT_FALSE(lines.empty()) << undo.err;
  const nlohmann::json summary = nlohmann::json::parse(lines.back());
  // A run that did not finish left a journal without its closing record, unless the
  // kill came after that record was written, as the program was ending.
  const bool damaged = summary.at("damaged").get<bool>();
  if (finished) {
    EXPECT_FALSE(damaged) << lines.back();
  }
  EXPECT_EQ(undo.exitCode, damaged ? 2 : 0) << undo.out << undo.err;
  EXPECT_EQ(summary.at("restored"), cut) << lines.back();
  EXPECT_EQ(summary.at("changed_since"), 0);
  EXPECT_EQ(summary.at("errors"), 0);
  // At most the record of a page not cut yet, or one per worker.
  EXPECT_LE(summary.at("intact").get<int>(), 2);
  for (const TreePage& page : pages) EXPECT_EQ(ReadAll(page.path), page.original) << page.path;
}

#endif

TEST(JournalKill, ARepairKilledAtAnyMomentCanBeUndone) {
#ifdef _WIN32
  GTEST_SKIP() << "a kill at an arbitrary instant is tested with SIGKILL on Linux";
#else
  TempDir dir(Scratch()), work(Scratch());
  const std::vector<TreePage> pages = WriteTree(dir, 2500);
  const auto pageCount = static_cast<int>(pages.size());

  // An uninterrupted run first, for the size of its journal.
  const ProgramRun whole =
      RunCli({"repair", "-j2", "-q", "--journal", work.File("whole.journal"), dir.Path().string()});
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  ASSERT_EQ(CheckEachAsItWasOrCut(pages), pageCount);
  UndoAll(work.File("whole.journal"), pages, pageCount, true);
  ASSERT_FALSE(HasFailure());

  // Kills spread over the run: by how far its journal has grown (so that they land
  // among the cuts however busy the machine is), a little later each time, and two
  // about when the journal is being created.
  const auto wholeSize = static_cast<double>(fs::file_size(work.File("whole.journal")));
  constexpr int kKills = 24;
  int partial = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    // Built by appending: GCC 12 warns falsely on "x" + std::to_string(...).
    std::string name = std::to_string(kill);
    name.insert(0, 1, 'k').append(".journal");
    const std::string journal = work.File(name);
    const double fraction = kill < 2 ? 0 : (kill - 1.5) / (kKills - 2);
    SCOPED_TRACE(std::to_string(fraction).append(" of the journal written"));
    // Its outputs go to /dev/null.
    const pid_t pid = Spawn(
        CliPath(), {"repair", "-j2", "-q", "--no-progress", "--journal", journal, dir.Path().string()}, ChildStreams{});
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (kill >= 2 && Clock::now() < deadline) {
      std::error_code ec;
      const auto size = fs::file_size(journal, ec);
      if (!ec && static_cast<double>(size) >= wholeSize * fraction) break;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds((kill * 137) % 700));
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const bool finished = WIFEXITED(status);

    const int cut = CheckEachAsItWasOrCut(pages);
    if (finished) {
      EXPECT_EQ(cut, pageCount);
    }
    partial += cut > 0 && cut < pageCount;
    if (!fs::exists(journal)) {
      EXPECT_EQ(cut, 0);
      continue;
    }
    UndoAll(journal, pages, cut, finished);
    if (HasFailure()) return;
  }
  // Most kills must land in the middle of the cuts, or the test proves little.
  EXPECT_GE(partial, kKills / 2);
#endif
}

}  // namespace
}  // namespace kovrin::test
