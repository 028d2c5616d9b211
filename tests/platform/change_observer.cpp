#include "change_observer.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

namespace kovrin::test {

namespace fs = std::filesystem;
using platform::ChangeKind;

std::string Joined(const platform::RelativePath& path) {
  std::string joined;
  for (const std::string& name : path) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return joined;
}

ChangeObserver::ChangeObserver(fs::path root, platform::WatchOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
  started_ = watch_.Start(root_.string(), options_);
}

void ChangeObserver::Walk(const std::string& folder) {
  std::error_code ec;
  const fs::path top = folder.empty() ? root_ : root_ / fs::path(folder);
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root_, ec).generic_string();
    platform::RelativePath parts;
    for (const auto& part : fs::path(relative)) parts.push_back(part.string());
    if (it->is_symlink(ec)) continue;  // never followed: directory iterators do not
    if (it->is_directory(ec)) {
      const bool enter = options_.enter ? options_.enter(parts) : platform::OutsidePeriodFolders(parts);
      if (!enter) it.disable_recursion_pending();
      continue;
    }
    known_.insert(relative);
  }
}

bool ChangeObserver::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || failure_) return false;
    std::vector<platform::Change> changes;
    const platform::ErrorCode code =
        watch_.Wait(changes, static_cast<std::int32_t>(std::min<long long>(left.count(), 1000)));
    for (const platform::Change& change : changes) {
      log_.push_back(change);
      const std::string name = Joined(change.path);
      switch (change.kind) {
        case ChangeKind::FileWritten:
        case ChangeKind::FileMovedIn:
          told_.push_back(name);
          known_.insert(name);
          break;
        case ChangeKind::FolderAdded: Walk(name); break;
        case ChangeKind::Overflow: Walk(""); break;
        case ChangeKind::FileAttributes:  // a mode or owner change says nothing new about the content
        case ChangeKind::FolderNotWatched:
        case ChangeKind::RootGone: break;
      }
    }
    if (code) failure_ = code;
  }
  return true;
}

bool ChangeObserver::Knows(const std::string& name, std::chrono::milliseconds limit) {
  return PumpUntil([&] { return known_.contains(name); }, limit);
}

bool ChangeObserver::Settle(const std::string& name) {
  {
    std::ofstream out(root_ / name, std::ios::binary | std::ios::app);
    out << "settled";
  }
  const std::size_t before = TimesTold(name);
  const std::size_t overflows = Count(ChangeKind::Overflow);
  // An overflow may swallow the page's own event; the rescan after it stands in.
  return PumpUntil([&] { return TimesTold(name) > before || Count(ChangeKind::Overflow) > overflows; });
}

std::size_t ChangeObserver::TimesTold(const std::string& name) const {
  return static_cast<std::size_t>(std::count(told_.begin(), told_.end(), name));
}

std::size_t ChangeObserver::Count(ChangeKind kind) const {
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [kind](const platform::Change& change) { return change.kind == kind; }));
}

}  // namespace kovrin::test
