// The watch's start in-process: the folder it watches is the one it holds, even when
// another is put in its place between the two opens by name.

#include "cli/watch_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "journal/test_journal_folder.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::cli {
namespace {

namespace fs = std::filesystem;
using platform::Op;

// Keeps the events; pages are not looked at here.
class EventList : public ReportWriter {
 public:
  void Page(const PageReport&) override {}
  void System(const SystemStep&) override {}
  void Event(const WatchEvent& event) override { events.push_back(event); }
  void Finish(const Summary&) override {}
  std::vector<WatchEvent> events;
};

Options WatchOf(const fs::path& site) {
  Options options;
  options.command = Command::Watch;
  options.paths = {site.string()};
  return options;
}

TEST(WatchSession, WatchesTheFolderItHolds) {
  test::TempDir dir;
  dir.Write("site/page.htm", "<html>");
  const Options options = WatchOf(dir.Path() / "site");  // the session keeps a reference
  EventList events;
  RunStop stop;
  WatchSession session(options, events, nullptr, stop);
  Summary summary;
  std::string problem;
  ASSERT_TRUE(session.Start(summary, problem)) << problem;
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].kind, WatchEventKind::Watching);
}

TEST(WatchSession, AFolderPutInPlaceOfTheOneHeldIsNeverWatched) {
  test::TempDir dir;
  const fs::path site = dir.Path() / "site";
  dir.Write("site/page.htm", "<html>");
  dir.Write("other/page.htm", "<html>");
  // Between the folder held and the watch's own open, as one who can write next to
  // the site would: the site renamed away and another folder put under its name.
  bool swapped = false;
  std::error_code renameError;
  const platform::fault::Scope seam;
  platform::fault::SetHook([&](Op op) {
    if (op == Op::WatchStart && !swapped) {
      swapped = true;
      fs::rename(site, dir.Path() / "site.old", renameError);
      if (!renameError) fs::rename(dir.Path() / "other", site, renameError);
    }
    return platform::kSuccess;
  });
  const Options options = WatchOf(site);
  EventList events;
  RunStop stop;
  WatchSession session(options, events, nullptr, stop);
  Summary summary;
  std::string problem;
  const bool started = session.Start(summary, problem);
  ASSERT_TRUE(swapped);
  if (renameError) {
    // Windows: nobody can rename a folder while it is held.
    EXPECT_TRUE(started) << problem;
    GTEST_SKIP() << "the folder held cannot be renamed here: " << renameError.message();
  }
  EXPECT_FALSE(started);
  EXPECT_NE(problem.find("another folder was put in its place while the watch began"), std::string::npos) << problem;
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].kind, WatchEventKind::Error);
}

// The reports of a session whose first page report is held until the test lets it go:
// the thread that looks at pages stands still meanwhile.
class HeldReport : public ReportWriter {
 public:
  void Page(const PageReport& report) override {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    pages_.insert(report.path);
    changed_.notify_all();
  }
  void System(const SystemStep&) override {}
  void Event(const WatchEvent& event) override {
    const std::lock_guard lock(mutex_);
    if (event.kind == WatchEventKind::Rescan) reasons_.push_back(event.reason);
    changed_.notify_all();
  }
  void Finish(const Summary&) override {}

  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits (within a bound far beyond need) until wanted holds.
  template <typename Wanted>
  bool WaitFor(Wanted wanted) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return wanted(); });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
  std::set<std::string> pages_;
  std::vector<std::string> reasons_;
};

// Whoever writes below a PATH while the watch is busy cannot grow its queue without
// bound: past the limit the changes are dropped and the PATH walked again once, which
// still repairs every page.
TEST(WatchSession, AQueuePastItsLimitBecomesOneRescan) {
#ifdef _WIN32
  GTEST_SKIP() << "the queue is the same on every system; its test writes at Linux's pace";
#endif
  test::TempDir dir;
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);
  Options options = WatchOf(site);
  options.repair = true;
  HeldReport report;
  RunStop stop;
  std::atomic<bool> overflowed{false};
  WatchSettings settings;
  settings.queueLimit = 8;
  settings.workers = 1;
  settings.queueOverflowed = [&] { overflowed = true; };
  WatchSession session(options, report, nullptr, stop, settings);
  Summary summary;
  std::string problem;
  ASSERT_TRUE(session.Start(summary, problem)) << problem;
  std::thread run([&] { session.Run(summary, problem); });
  std::set<std::string> written;
  const auto write = [&](int i) {
    const fs::path page = site / ("p" + std::to_string(i) + ".html");
    std::ofstream(page, std::ios::binary) << test::InfectedPage();
    written.insert(page.string());
  };
  write(0);
  ASSERT_TRUE(report.WaitFor([&] { return report.held_; }));
  // A writer in a loop while the page's report is held, until the queue gave way.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int i = 1; !overflowed && std::chrono::steady_clock::now() < until; ++i) write(i);
  EXPECT_TRUE(overflowed);
  report.Release();
  EXPECT_TRUE(report.WaitFor([&] { return report.pages_.size() >= written.size() && !report.reasons_.empty(); }));
  session.Stop();
  run.join();
  EXPECT_EQ(report.pages_, written);
  ASSERT_FALSE(report.reasons_.empty());
  EXPECT_NE(report.reasons_.front().find("changes came faster than they could be looked at"), std::string::npos)
      << report.reasons_.front();
  EXPECT_GE(summary.rescans.value_or(0), 1);
}

// Every report the session makes, from whichever thread makes it.
class PageTally : public ReportWriter {
 public:
  void Page(const PageReport& report) override {
    const std::lock_guard lock(mutex_);
    ++reports_[report.path];
    pages_.push_back(report);
    if (report.status == PageStatus::Repaired) ++repaired_;
    changed_.notify_all();
  }
  void System(const SystemStep&) override {}
  void Event(const WatchEvent&) override {}
  void Finish(const Summary&) override {}

  bool WaitForRepaired(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return repaired_ >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> reports_;
  std::vector<PageReport> pages_;
  int repaired_ = 0;
};

// The session's threads together (the change watch's, the workers', the journal's
// shared flush), for ThreadSanitizer above all: pages written in a burst are each cut
// once, recorded once and reported once, and a stop from another thread while pages
// still come ends the run whole.
TEST(WatchSession, WorkersCutABurstOfPagesEachOnceWithTheirJournal) {
  test::TempDir dir;
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);
  const test::OwnJournalFolder journalFolder;
  JournalWriter journal;
  ASSERT_EQ(journal.Start("", journalFolder.Path(), journalFolder.Key()), platform::kSuccess);
  Options options = WatchOf(site);
  options.repair = true;
  PageTally tally;
  RunStop stop;
  WatchSession session(options, tally, &journal, stop);
  Summary summary;
  std::string problem;
  ASSERT_TRUE(session.Start(summary, problem)) << problem;
  bool ran = false;
  std::thread run([&] { ran = session.Run(summary, problem); });
  constexpr int kPages = 60;
  for (int i = 0; i < kPages; ++i)
    std::ofstream(site / ("p" + std::to_string(i) + ".html"), std::ios::binary) << test::InfectedPage();
  EXPECT_TRUE(tally.WaitForRepaired(kPages));
  // More pages while the stop comes: whatever of them is looked at is whole.
  std::thread late([&] {
    for (int i = 0; i < kPages; ++i)
      std::ofstream(site / ("late" + std::to_string(i) + ".html"), std::ios::binary) << test::InfectedPage();
  });
  session.Stop();
  run.join();
  late.join();
  EXPECT_TRUE(ran) << problem;
  ASSERT_EQ(journal.Finish(), platform::kSuccess);
  // Each page once, the late ones included; one record for each cut reported.
  for (const auto& [path, count] : tally.reports_) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(journal.Records(), static_cast<std::uint64_t>(tally.repaired_));
  for (int i = 0; i < kPages; ++i) {
    std::ifstream in(site / ("p" + std::to_string(i) + ".html"), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, test::RepairedPage()) << i;
  }
}

// A walk item of the first walk for page below site, held as the walk holds its PATH.
WalkItem FirstWalkItem(const std::shared_ptr<const HeldFolder>& root, const fs::path& page) {
  return WalkItem{root, page.string(), nullptr};
}

std::shared_ptr<const HeldFolder> HoldForTheWalk(const fs::path& site) {
  auto root = std::make_shared<HeldFolder>();
  root->named = site.string();
  root->prefix = root->named + platform::PathSeparator();
  EXPECT_EQ(root->Hold(root->prefix, true), platform::kSuccess);
  return root;
}

// The first walk runs beside the watch, which is told of the same pages: a page is
// looked at by one of them at a time, so neither meets the other's hold on it (no
// error, on Windows a sharing violation), and each page is cut once.
TEST(WatchSession, TheFirstWalkLooksAtAPageInTurnWithTheWatch) {
  test::TempDir dir;
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);
  const test::OwnJournalFolder journalFolder;
  JournalWriter journal;
  ASSERT_EQ(journal.Start("", journalFolder.Path(), journalFolder.Key()), platform::kSuccess);
  Options options = WatchOf(site);
  options.repair = true;
  PageTally tally;
  RunStop stop;
  WatchSession session(options, tally, &journal, stop);
  Summary summary;
  std::string problem;
  ASSERT_TRUE(session.Start(summary, problem)) << problem;
  std::thread run([&] { session.Run(summary, problem); });
  const std::shared_ptr<const HeldFolder> root = HoldForTheWalk(site);
  constexpr int kPages = 40;
  std::vector<fs::path> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(site / ("p" + std::to_string(i) + ".html"));
    std::ofstream(pages.back(), std::ios::binary) << test::InfectedPage();
  }
  // As the walk's threads would, while the watch looks at what it was told.
  std::mutex walkMutex;
  std::vector<PageReport> walked;
  std::vector<std::thread> walkers;
  for (int w = 0; w < 2; ++w) {
    walkers.emplace_back([&] {
      for (const fs::path& page : pages) {
        PageReport report = session.JudgeWalked(FirstWalkItem(root, page));
        const std::lock_guard lock(walkMutex);
        walked.push_back(std::move(report));
      }
    });
  }
  for (std::thread& walker : walkers) walker.join();
  int walkRepaired = 0;
  for (const PageReport& report : walked) walkRepaired += report.status == PageStatus::Repaired ? 1 : 0;
  // What the walk did not cut, the watch did; what it was told of a page the walk cut,
  // it finds clean (within the grace after the stop).
  EXPECT_TRUE(tally.WaitForRepaired(kPages - walkRepaired));
  session.Stop();
  run.join();
  ASSERT_EQ(journal.Finish(), platform::kSuccess);
  std::map<std::string, int> repaired;
  for (const PageReport& report : walked) {
    EXPECT_NE(report.status, PageStatus::Error) << report.path << ": " << (report.error ? report.error->message : "");
    if (report.status == PageStatus::Repaired) ++repaired[report.path];
  }
  EXPECT_EQ(summary.errors, 0);
  for (const PageReport& report : tally.pages_) {
    EXPECT_NE(report.status, PageStatus::Error) << report.path << ": " << (report.error ? report.error->message : "");
    if (report.status == PageStatus::Repaired) ++repaired[report.path];
  }
  for (const fs::path& page : pages) {
    EXPECT_EQ(repaired[page.string()], 1) << page;
    std::ifstream in(page, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), test::RepairedPage()) << page;
  }
  EXPECT_EQ(journal.Records(), static_cast<std::uint64_t>(kPages));
}

// A page its writer holds while the first walk meets it is tried again as the watch
// tries a page, then left to the watch, which looks at it once more: the walk reports
// no error of it. Here the writer holds it as long as the walk tries, and lets go
// after the watch's first try.
TEST(WatchSession, AHeldPageOfTheFirstWalkIsLeftToTheWatch) {
  test::TempDir dir;
  const fs::path site = dir.Path() / "site";
  const fs::path page = site / "held.html";
  fs::create_directories(site);
  std::ofstream(page, std::ios::binary) << test::InfectedPage();
  const std::thread::id walker = std::this_thread::get_id();
  std::atomic<int> watchTries{0};
  const platform::fault::Scope seam;
  platform::fault::SetHook([&](Op op) {
    if (op != Op::OpenRead && op != Op::OpenReadWrite) return platform::kSuccess;
    const bool held = std::this_thread::get_id() == walker || watchTries++ == 0;
    return held ? platform::kSharingViolation : platform::kSuccess;
  });
  Options options = WatchOf(site);
  options.repair = true;
  PageTally tally;
  RunStop stop;
  WatchSettings settings;
  settings.heldRetry = std::chrono::milliseconds(300);
  WatchSession session(options, tally, nullptr, stop, settings);
  Summary summary;
  std::string problem;
  ASSERT_TRUE(session.Start(summary, problem)) << problem;
  std::thread run([&] { session.Run(summary, problem); });
  const PageReport walked = session.JudgeWalked(FirstWalkItem(HoldForTheWalk(site), page));
  EXPECT_EQ(walked.status, PageStatus::Clean) << (walked.error ? walked.error->message : "");
  EXPECT_FALSE(walked.error);
  EXPECT_TRUE(tally.WaitForRepaired(1));
  session.Stop();
  run.join();
  EXPECT_EQ(summary.errors, 0);
  EXPECT_EQ(summary.repaired, 1);
  EXPECT_EQ(tally.reports_[page.string()], 1);
  EXPECT_GE(watchTries, 2);
  std::ifstream in(page, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), test::RepairedPage());
}

}  // namespace
}  // namespace kovrin::cli
