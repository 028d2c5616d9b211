// The watch's start in-process: the folder it watches is the one it holds, even when
// another is put in its place between the two opens by name.

#include "cli/watch_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fault.h"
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

}  // namespace
}  // namespace kovrin::cli
