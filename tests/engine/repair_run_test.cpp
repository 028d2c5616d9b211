#include "engine/repair_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/markers.h"
#include "platform/fault.h"
#include "support/child_process.h"
#include "support/expect_raises.h"
#include "support/file_holds.h"
#include "support/infected_pages.h"
#include "support/repair_rig.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

using platform::Op;
namespace fault = platform::fault;
using test::Closing;
using test::kLockViolation;

// The worm's payload with the line that runs it, and no script tag before it.
const std::string kPayloadOnly = "filevbs1=\"on error resume next\"\r\ns.open (sys & \"\\Kernel.vbs\")\r\n";

TEST(Markers, AreTheWormsTextsAndCutRules) {
  EXPECT_EQ(std::string(kInfectionMarker), "s.open (sys & \"\\Kernel.vbs\")");
  EXPECT_EQ(std::string(kInfectionMarker).size(), 28u);
  EXPECT_EQ(std::string(kDocumentEndTag).size(), 7u);
  EXPECT_EQ(std::string(kPayloadMarker).size(), 10u);
  const struct {
    std::int32_t payload;
    std::int64_t cut;
  } payloadCases[] = {{0, 0}, {30, 0}, {50, 0}, {51, 1}, {500, 450}};
  for (const auto& c : payloadCases) EXPECT_EQ(CutBeforePayload(c.payload), c.cut) << c.payload;
  EXPECT_EQ(CutAfterEndTag(0), 8);
  EXPECT_EQ(CutAfterEndTag(0x7FFFFFFF), 0x7FFFFFFFLL + 8);  // no overflow for the largest offset
}

// One listed entry of the fixture run and what the run must make of it.
struct Fixture {
  std::string name{};
  std::string content{};
  bool exists = true;  // clear: nothing is written
  bool folder = false;
  bool readOnly = false;
  std::string after{};  // the file's bytes after the run
  bool repaired = false;
  std::string logPrefix{};  // the start of its log line, the path follows; empty: none
};

std::vector<Fixture> Fixtures() {
  using namespace test;
  const std::string markerOnly = PageBody() + "<script>s.open (sys & \"\\Kernel.vbs\")</script>";
  const std::string harmless = CleanPage() + "<script>filevbs1=\"harmless\"</script>";
  std::string binaryPage = "<html>";
  binaryPage.push_back('\0');
  binaryPage += "\xFF\x80</html>";
  return {
      {.name = "clean-with-markers.htm", .content = harmless, .after = harmless},
      {.name = "crlf.htm", .content = InfectedPage(), .after = RepairedPage(), .repaired = true},
      {.name = "capitals.HTM",
       .content = PageBody() + "</HTML>\r\n" + WormScriptInCapitals(),
       .after = PageBody() + "</HTML>\r",
       .repaired = true},
      {.name = "first-letter.html",
       .content = PageBody() + "</Html>\n\n" + WormScript(),
       .after = PageBody() + "</Html>\n",
       .repaired = true},
      {.name = "payload-at-500.htm", .content = Filler(500) + kPayloadOnly, .after = Filler(450), .repaired = true},
      {.name = "payload-at-30.htm", .content = Filler(30) + kPayloadOnly, .after = "", .repaired = true},
      {.name = "marker-only.htm", .content = markerOnly, .after = markerOnly, .logPrefix = " new virus version >> "},
      {.name = "tag-after-marker.htm",
       .content = PageBody() + WormScript() + "</html>\r\n<!-- footer -->",
       .after = PageBody() + WormScript() + "</html>\r",
       .repaired = true},
      {.name = "read-only.htm", .content = InfectedPage(), .readOnly = true, .after = InfectedPage()},
      // The tag ends the file: the cut one byte past it must not add a byte.
      {.name = "tag-ends-file.htm",
       .content = PageBody() + WormScript() + "</html>",
       .after = PageBody() + WormScript() + "</html>",
       .repaired = true},
      {.name = "one-byte-after.htm",
       .content = PageBody() + WormScript() + "</html>\n",
       .after = PageBody() + WormScript() + "</html>\n",
       .repaired = true},
      {.name = "binary.htm",
       .content = binaryPage + "\r\n" + WormScript(),
       .after = binaryPage + "\r",
       .repaired = true},
      {.name = "missing.htm", .exists = false, .logPrefix = "error on read (2) >> "},
      {.name = "folder.htm", .exists = false, .folder = true, .logPrefix = "error on read (2) >> "},
  };
}

TEST(RepairFiles, RepairsATableOfRealFiles) {
  test::TempDir dir;
  const std::vector<Fixture> fixtures = Fixtures();
  std::vector<std::string> paths;
  for (const auto& f : fixtures) {
    const std::string path = dir.File(f.name);
    if (f.exists) dir.Write(f.name, f.content);
    if (f.folder) std::filesystem::create_directory(path);
    if (f.readOnly) test::MakeReadOnly(path);
    paths.push_back(path);
  }

  test::RepairRig rig(paths);
  rig.Run();

  std::vector<std::string> expectedLog;
  int expectedCount = 0;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    SCOPED_TRACE(f.name);
    if (f.exists) {
      EXPECT_EQ(test::ReadAll(paths[i]), f.after);  // byte for byte, not just the length
      EXPECT_FALSE(test::IsOpenHere(paths[i]));
    }
    EXPECT_EQ(rig.files.entries[i], f.repaired ? kRepairedMark : paths[i]);
    if (f.repaired) ++expectedCount;
    if (!f.logPrefix.empty()) expectedLog.push_back(f.logPrefix + paths[i]);
  }
  EXPECT_EQ(rig.log.lines, expectedLog);
  EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(expectedCount)});
  EXPECT_EQ(rig.cleanings, 1);
}

TEST(RepairFiles, ProgressStepsAndOnePumpPerFileBeforeTheFileIsTouched) {
  const struct {
    int count;
    std::vector<int> positions;
    std::vector<std::string> counters;
  } cases[] = {
      {1, {100}, {"1/1"}},
      {3, {33, 66, 100}, {"1/3", "2/3", "3/3"}},
      {7, {14, 28, 42, 57, 71, 85, 100}, {"1/7", "2/7", "3/7", "4/7", "5/7", "6/7", "7/7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    test::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < c.count; ++i) paths.push_back(dir.Write(std::to_string(i) + "-page.htm", test::InfectedPage()));
    test::RepairRig rig(paths);
    rig.pump.onPump = [&](int pump) {
      const auto at = static_cast<std::size_t>(pump - 1);
      // The display already shows this file; this file is untouched, the one before is done.
      EXPECT_EQ(rig.progress.counter, c.counters[at]);
      EXPECT_EQ(rig.progress.position, c.positions[at]);
      EXPECT_EQ(test::ReadAll(paths[at]), test::InfectedPage());
      EXPECT_EQ(rig.files.entries[at], paths[at]);
      if (at > 0) {
        EXPECT_EQ(test::ReadAll(paths[at - 1]), test::RepairedPage());
      }
    };
    rig.Run();
    EXPECT_EQ(rig.progress.positions, c.positions);
    EXPECT_EQ(rig.progress.counters, c.counters);
    EXPECT_EQ(rig.pump.pumps, c.count);
    EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(c.count)});
  }
}

TEST(RepairFiles, EmptyListAsksForFindFilesAfterTheCleanUp) {
  test::RepairRig rig;
  rig.log.lines = {"a line of the last run"};
  rig.onClean = [&] {
    EXPECT_TRUE(rig.log.lines.empty());  // cleared first
    EXPECT_TRUE(rig.message.shown.empty());
  };
  rig.Run();
  EXPECT_EQ(rig.cleanings, 1);
  EXPECT_EQ(rig.message.shown, (std::vector<std::string>{"Please push on Find Files button.", Closing(0)}));
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_TRUE(rig.progress.positions.empty());  // left as it was
  EXPECT_EQ(rig.progress.counter, "0/0");
  EXPECT_EQ(rig.pump.pumps, 0);
}

TEST(RepairFiles, CleanUpRunsOnceBeforeAnyFile) {
  test::TempDir dir;
  const std::string path = dir.Write("index.htm", test::InfectedPage());
  test::RepairRig rig({path});
  rig.onClean = [&] {
    EXPECT_EQ(rig.log.clears, 1);
    EXPECT_TRUE(rig.progress.positions.empty());
    EXPECT_EQ(test::ReadAll(path), test::InfectedPage());
  };
  rig.Run();
  EXPECT_EQ(rig.cleanings, 1);
  EXPECT_EQ(test::ReadAll(path), test::RepairedPage());
}

// A page the infection search cannot open: held by another program for real, or
// failing through the seam where the system enforces no sharing modes.
TEST(RepairFiles, UnreadableFileIsLoggedWithItsPositionCountedFromZero) {
  // Through the seam: each page takes one open for its searches, the fifth open is
  // position 4's.
  test::ForEachWayOfHolding(
      {Op::OpenRead, platform::kSharingViolation, 5}, "only Windows lets a program hold a file against readers",
      [&](test::HeldFile& held) {
        test::TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < 6; ++i) paths.push_back(dir.Write(std::to_string(i) + "-page.htm", test::InfectedPage()));
        ASSERT_TRUE(held.Hold(paths[4]));
        test::RepairRig rig(paths);
        rig.Run();
        held.Release();
        EXPECT_EQ(rig.log.lines, std::vector<std::string>{"error on read >> " + paths[4] + " >> abc4.html"});
        EXPECT_EQ(rig.progress.counters[4], "5/6");
        EXPECT_EQ(test::ReadAll(paths[4]), test::InfectedPage());
        EXPECT_EQ(test::ReadAll(paths[5]), test::RepairedPage());
        EXPECT_EQ(rig.files.entries, (std::vector<std::string>{kRepairedMark, kRepairedMark, kRepairedMark,
                                                               kRepairedMark, paths[4], kRepairedMark}));
        EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(5)});
      });
}

TEST(RepairFiles, NameWithAReplacementCharacterIsFoundButCannotBeOpened) {
  // The list shows '?' for letters the 8-bit code page cannot hold: the existence test
  // takes it as a wildcard and finds the file, the open does not.
  test::TempDir dir;
  const std::string real = dir.Write("infected.htm", test::InfectedPage());
  const std::string listed = dir.File("inf?cted.htm");
  test::RepairRig rig({dir.Write("clean.htm", test::CleanPage()), listed});
  rig.Run();
  EXPECT_EQ(rig.log.lines, std::vector<std::string>{"error on read >> " + listed + " >> abc1.html"});
  EXPECT_EQ(test::ReadAll(real), test::InfectedPage());
  EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(0)});
}

// A name that now leads to a pipe or a device is reported as unreadable without being
// opened (a pipe without a writer would hang the open; some devices act on it); where
// '*' is a letter of a name, that page is repaired, not the first its mask matches.
TEST(RepairFiles, SpecialFilesAreRefusedUnopenedAndLiteralNamesKept) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes in a folder and '*' in names are POSIX's";
#else
  test::TempDir dir;
  const std::string pipe = dir.File("pipe.htm");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string device = dir.File("null.htm");
  std::filesystem::create_symlink("/dev/null", device);
  std::filesystem::create_directory(dir.Path() / "news1.html");
  const std::string starred = dir.Write("news*.html", test::InfectedPage());
  fault::Scope scope;
  int opens = 0;
  fault::SetHook([&](Op op) {
    opens += op == Op::OpenRead;
    return platform::kSuccess;
  });
  test::RepairRig rig({pipe, device, starred});
  rig.Run();
  EXPECT_EQ(opens, 1);  // the page's own
  EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"error on read >> " + pipe + " >> abc0.html",
                                                     "error on read >> " + device + " >> abc1.html"}));
  EXPECT_EQ(rig.files.entries[2], kRepairedMark);
  EXPECT_EQ(test::ReadAll(starred), test::RepairedPage());
#endif
}

TEST(RepairFiles, FailedCutLeavesTheFileAsItWasWithoutALine) {
  // Each fault strikes the cut's own calls, after the searches are done.
  const struct {
    Op op;
    platform::ErrorCode code;
  } cases[] = {
      {Op::OpenReadWrite, platform::kSharingViolation},
      {Op::Length, platform::kAccessDenied},
      {Op::Seek, platform::kNegativeSeek},  // setting the end anywhere else would lose the page
      {Op::SetEnd, platform::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    test::TempDir dir;
    const std::string path = dir.Write("index.htm", test::InfectedPage());
    fault::Scope scope;
    bool cutting = false;
    fault::SetHook([&](Op op) -> platform::ErrorCode {
      if (op == Op::OpenReadWrite) cutting = true;
      return cutting && op == c.op ? c.code : platform::kSuccess;
    });
    test::RepairRig rig({path});
    rig.Run();
    fault::Clear();
    EXPECT_TRUE(cutting);
    EXPECT_EQ(test::ReadAll(path), test::InfectedPage());
    EXPECT_FALSE(test::IsOpenHere(path));
    EXPECT_EQ(rig.files.entries, std::vector<std::string>{path});
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(0)});
  }
}

TEST(RepairFiles, ErrorOfALaterSearchEndsTheRunAndKeepsWhatWasDone) {
  test::TempDir dir;
  const std::vector<std::string> paths = {dir.Write("a.htm", test::InfectedPage()),
                                          dir.Write("b.htm", test::InfectedPage()),
                                          dir.Write("c.htm", test::InfectedPage())};
  fault::Scope scope;
  // Each page is read once per search through one handle: a.htm's infection and end
  // tag searches, then b.htm's infection search; b.htm's end-tag search is the fourth
  // read, failing as when another program locks the file between the searches.
  fault::FailNth(Op::Read, kLockViolation, 4);
  test::RepairRig rig(paths);
  rig.log.lines = {"old"};
  test::ExpectRaises<EInOutError>([&] { rig.Run(); }, kLockViolation);
  EXPECT_TRUE(rig.message.shown.empty());
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_EQ(rig.files.entries, (std::vector<std::string>{kRepairedMark, paths[1], paths[2]}));
  EXPECT_EQ(test::ReadAll(paths[0]), test::RepairedPage());
  EXPECT_EQ(test::ReadAll(paths[1]), test::InfectedPage());
  EXPECT_EQ(test::ReadAll(paths[2]), test::InfectedPage());
  EXPECT_EQ(rig.progress.counter, "2/3");
  for (const auto& path : paths) EXPECT_FALSE(test::IsOpenHere(path));
}

TEST(RepairFiles, OnlyAnIoErrorOfTheInfectionSearchIsCaught) {
  test::TempDir dir;
  const std::vector<std::string> paths = {dir.Write("a.htm", test::InfectedPage()),
                                          dir.Write("b.htm", test::InfectedPage())};
  fault::Scope scope;
  int opens = 0;
  // b.htm's infection search runs out of memory (a.htm took one open).
  fault::SetHook([&](Op op) -> platform::ErrorCode {
    if (op == Op::OpenRead && ++opens == 2) throw EOutOfMemory();
    return platform::kSuccess;
  });
  test::RepairRig rig(paths);
  EXPECT_THROW(rig.Run(), EOutOfMemory);
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_TRUE(rig.message.shown.empty());
  EXPECT_EQ(rig.files.entries, (std::vector<std::string>{kRepairedMark, paths[1]}));
  EXPECT_EQ(test::ReadAll(paths[1]), test::InfectedPage());
}

TEST(RepairFiles, FailingCleanUpEndsTheRunBeforeAnyFile) {
  test::TempDir dir;
  const std::string path = dir.Write("index.htm", test::InfectedPage());
  test::RepairRig rig({path});
  rig.log.lines = {"old"};
  rig.onClean = [] { throw Exception("cannot clean"); };
  EXPECT_THROW(rig.Run(), Exception);
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_TRUE(rig.progress.positions.empty());
  EXPECT_EQ(rig.pump.pumps, 0);
  EXPECT_TRUE(rig.message.shown.empty());
  EXPECT_EQ(test::ReadAll(path), test::InfectedPage());
}

// With the start folder Find Files held, each page is opened from it in one open that
// never waits: a page its owner holds under a lease is logged as unreadable at once,
// and the run goes on. A page that is a link is still searched by its name, as the
// window searches every page it lists, and left uncut, without a line.
TEST(RepairFiles, BelowTheStartFolderPagesAreOpenedFromItWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "leases are Linux's, and Wine makes no file links for a Windows program";
#else
  if (test::LeaseHolderPath().empty()) GTEST_SKIP() << "the lease holder is built on Linux only";
  test::TempDir dir;
  const std::string outside = dir.Write("outside.htm", test::InfectedPage());
  const std::vector<std::string> paths = {dir.Write("site/a.htm", test::InfectedPage()),
                                          dir.Write("site/sub/held.htm", test::InfectedPage()),
                                          dir.File("site/sub/link.htm"), dir.Write("site/d.htm", test::InfectedPage())};
  std::filesystem::create_symlink(outside, paths[2]);
  HeldFolder start;
  start.named = dir.File("site");
  start.prefix = start.named + "/";
  ASSERT_EQ(start.folder.Open(start.prefix), platform::kSuccess);
  test::RepairRig rig(paths);
  rig.start = &start;
  {
    test::ChildProcess holder(test::LeaseHolderPath(), "", {paths[1]});
    ASSERT_TRUE(holder.Started()) << "the lease could not be taken";
    rig.Run();
  }
  EXPECT_EQ(rig.log.lines, std::vector<std::string>{"error on read >> " + paths[1] + " >> abc1.html"});
  EXPECT_EQ(rig.files.entries, (std::vector<std::string>{kRepairedMark, paths[1], paths[2], kRepairedMark}));
  EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(2)});
  EXPECT_EQ(test::ReadAll(paths[1]), test::InfectedPage());
  EXPECT_EQ(test::ReadAll(outside), test::InfectedPage());
  EXPECT_EQ(test::ReadAll(paths[3]), test::RepairedPage());
#endif
}

}  // namespace
}  // namespace kovrin
