#pragma once
// A caller of the change watch as the watch command will be one: it walks a folder the
// moment it is told the folder was added, and everything after an overflow, and keeps
// every page it has come to know of, so that a test can ask whether anything was lost.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/change_watch.h"

namespace kovrin::test {

// "a/b/page.htm" for {"a", "b", "page.htm"}.
std::string Joined(const platform::RelativePath& path);

class ChangeObserver {
 public:
  explicit ChangeObserver(std::filesystem::path root, platform::WatchOptions options = {});

  platform::ChangeWatch& Watch() { return watch_; }
  platform::ErrorCode Started() const { return started_; }

  // Takes changes until done() holds, for at most limit; false when it never did.
  // Stops early when the watch fails (Failure() tells).
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Pumps until name is known, written by an event or found by a walk.
  bool Knows(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Writes a new page called name and pumps until its event came: everything that
  // happened before it has been taken by then (the system keeps events in order).
  bool Settle(const std::string& name = "settle.htm");

  // Pages told by an event (FileWritten or FileMovedIn), in order, repeats included.
  const std::vector<std::string>& Told() const { return told_; }
  std::size_t TimesTold(const std::string& name) const;
  // Every page known: told, or found by a walk after FolderAdded or Overflow.
  const std::set<std::string>& Known() const { return known_; }
  const std::vector<platform::Change>& Log() const { return log_; }
  std::size_t Count(platform::ChangeKind kind) const;
  platform::ErrorCode Failure() const { return failure_; }

 private:
  // Adds the pages below folder (relative, "" for the root) as the walk would find them.
  void Walk(const std::string& folder);

  std::filesystem::path root_;
  platform::WatchOptions options_;
  platform::ChangeWatch watch_;
  platform::ErrorCode started_;
  platform::ErrorCode failure_ = platform::kSuccess;
  std::vector<std::string> told_;
  std::set<std::string> known_;
  std::vector<platform::Change> log_;
};

}  // namespace kovrin::test
