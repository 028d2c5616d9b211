#include "cli/watch_session.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "cli/page_verdict.h"
#include "cli/page_walk.h"
#include "cli/report/path_encoding.h"
#include "cli/stop_signals.h"
#include "platform/change_watch.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/wildcard.h"

namespace kovrin::cli {

namespace {

using platform::Change;
using platform::ChangeKind;
using platform::ChangeWatch;
using platform::ErrorCode;
using platform::kSuccess;
using Clock = std::chrono::steady_clock;

// The watches a stop signal ends, set while the watches wait. Read in a signal handler:
// the list is complete before it is set and unset before it changes.
std::atomic<std::vector<std::unique_ptr<ChangeWatch>>*> g_watches{nullptr};

void StopEveryWatch() noexcept {
  if (auto* watches = g_watches.load()) {
    for (const auto& watch : *watches) watch->Stop();
  }
}

bool MatchesAny(const std::string& name, const std::vector<std::string>& masks) {
  for (const std::string& mask : masks) {
    if (platform::MatchesWildcard(name, mask)) return true;
  }
  return false;
}

// The watch opens the root by its name again; only when it began on the folder held
// are the changes it tells those of the pages that are cut.
bool SameFolder(const HeldFolder& held, const ChangeWatch& watch) {
  platform::FolderIdentity watchedIdentity;
  return held.identified == kSuccess && watch.Identity(watchedIdentity) == kSuccess && held.identity == watchedIdentity;
}

// The walk's rule for a folder by its name.
bool EntersFolder(const std::string& name, const Selection& selection) {
  if (name.empty()) return false;
  if (name.front() == '.' && !selection.hidden) return false;
  return !MatchesAny(name, selection.excludes);
}

std::string Joined(const platform::RelativePath& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += platform::PathSeparator();
    text += names[i];
  }
  return text;
}

// The names of a relative path, as a change tells them.
platform::RelativePath Names(const std::string& relative) {
  platform::RelativePath names;
  std::size_t from = 0;
  while (from < relative.size()) {
    std::size_t to = relative.find(platform::PathSeparator(), from);
    if (to == std::string::npos) to = relative.size();
    if (to > from) names.push_back(relative.substr(from, to - from));
    from = to + 1;
  }
  return names;
}

bool IsPageChange(ChangeKind kind) {
  return kind == ChangeKind::FileWritten || kind == ChangeKind::FileMovedIn || kind == ChangeKind::FileAttributes;
}

// What one watch's thread hands over: a change, or the end of the watch and why.
struct Told {
  std::size_t watch = 0;
  std::optional<Change> change;
  ErrorCode end = kSuccess;
  std::string endText;  // in the system's words, taken on the thread that failed
  int osError = 0;
  std::string reason;    // an Overflow of the session's own queue: why
  bool counted = false;  // counted among its watch's changes waiting, until taken
};

// Folders reached through links that a session watches at most, besides its PATHs:
// each has a thread and a place in lists that threads read without a lock, kept from
// moving by room reserved at the start.
constexpr std::size_t kMostFollowed = 1024;

// Pages remembered by the session at most (cut by it, refused for their rights); past
// it they are forgotten at once, which costs only a second look at a page.
constexpr std::size_t kRemembered = 1 << 16;

// A page the watch cut, as its cut left it: its own close after the cut, and a rename
// that moves it unchanged, are known by it.
struct CutPage {
  std::size_t watch = 0;
  std::string path;  // the name it has now, as reported
  platform::FileIdentity after;
  std::uint64_t record = 0;  // its cut's journal record, 0 without a journal
};

// The report writer of the session and of the first walk beside it, one at a time.
class LockedReport : public ReportWriter {
 public:
  LockedReport(ReportWriter& report, std::mutex& mutex) : report_(report), mutex_(mutex) {}
  void Page(const PageReport& report) override {
    const std::lock_guard lock(mutex_);
    report_.Page(report);
  }
  void System(const SystemStep& step) override {
    const std::lock_guard lock(mutex_);
    report_.System(step);
  }
  void Event(const WatchEvent& event) override {
    const std::lock_guard lock(mutex_);
    report_.Event(event);
  }
  void Finish(const Summary& summary) override {
    const std::lock_guard lock(mutex_);
    report_.Finish(summary);
  }

 private:
  ReportWriter& report_;
  std::mutex& mutex_;
};

}  // namespace

class WatchSession::Impl {
 public:
  Impl(const Options& options, ReportWriter& writer, JournalWriter* journal, RunStop& stop,
       const WatchSettings& settings)
      : options_(options),
        writer_(writer),
        shared_(writer, reportMutex_),
        firstWalk_(*this),
        journal_(journal),
        stop_(stop),
        settings_(settings) {
    if (settings_.workers == 0) settings_.workers = 1;
    if (journal_) journalName_ = platform::NameOf(journal_->Path());
  }

  ~Impl() {
    g_watches.store(nullptr);
    StopSignals::WakeOnRequest(nullptr);
    for (const auto& watch : watches_) watch->Stop();
    for (std::thread& thread : listeners_) {
      if (thread.joinable()) thread.join();
    }
    Close();
  }

  ReportWriter& Shared() { return firstWalk_; }

  std::uint32_t HeldRetryMs() const { return static_cast<std::uint32_t>(settings_.heldRetry.count()); }

  PageReport JudgeWalked(const WalkItem& item) {
    const auto judge = [&] { return JudgePage(*item.root, item.path, options_.repair, journal_); };
    std::unique_lock lock(mutex_);
    // The walk's PATH, or a folder it followed, is the session's of the same place.
    const std::pair<std::size_t, std::string> page{RootIndex(item.root), item.path};
    if (page.first == roots_.size()) {
      lock.unlock();
      return judge();
    }
    bool mine = false;
    changed_.wait(lock, [&] { return closing_ || (mine = inFlight_.insert(page).second); });
    lock.unlock();
    // The page is the session's again however the look ends.
    struct Turn {
      Impl& impl;
      const std::pair<std::size_t, std::string>& page;
      bool mine;
      ~Turn() {
        if (!mine) return;
        const std::lock_guard lock(impl.mutex_);
        impl.Landed(page);
        impl.changed_.notify_all();
      }
    } turn{*this, page, mine};
    PageReport report;
    platform::RetryWhileShared(
        [&] {
          report = judge();
          return report.error ? report.error->code : kSuccess;
        },
        HeldRetryMs());
    if (mine && report.status == PageStatus::Error && report.error &&
        report.error->code == platform::kSharingViolation) {
      {
        const std::lock_guard guard(mutex_);
        HandOver(page);
      }
      report = PageReport{};
      report.path = item.path;
    }
    return report;
  }

  void Stop() {
    for (const auto& watch : watches_) watch->Stop();
  }

  bool Start(Summary& summary, std::string& problem) {
    const Selection selection = options_.selection;
    watchOptions_.enter = [selection](const platform::RelativePath& folder) {
      return folder.empty() || EntersFolder(folder.back(), selection);
    };
    const platform::WatchOptions& watchOptions = watchOptions_;
    const std::size_t room = options_.paths.size() + (selection.followLinks ? kMostFollowed : 0);
    roots_.reserve(room);
    watches_.reserve(room);
    listeners_.reserve(room);
    for (const std::string& path : options_.paths) {
      auto root = std::make_shared<HeldFolder>();
      root->named = path;
      const char separator = platform::PathSeparator();
      root->prefix = !path.empty() && path.back() == separator ? path : path + separator;
      ErrorCode code = path.empty() ? platform::kPathNotFound : root->Hold(root->prefix, true);
      std::string text = code == kSuccess ? "" : platform::SystemErrorText(code);
      auto watch = std::make_unique<ChangeWatch>();
      if (code == kSuccess) {
        code = watch->Start(path, watchOptions);
        if (code != kSuccess) text = platform::SystemErrorText(code);
      }
      if (code == kSuccess && !SameFolder(*root, *watch)) {
        code = platform::kFileInvalid;
        text = "another folder was put in its place while the watch began";
      }
      if (code != kSuccess) {
        Failed(summary, path, Failure{code, text, platform::OsErrorNumber(code)});
        problem = DisplayPath(path) + " cannot be watched: " + text;
        return false;
      }
      WatchEvent event;
      event.path = path;
      event.folders = static_cast<std::int64_t>(watch->Watches());
      event.backend = platform::BackendName(watch->Backend());
      shared_.Event(event);
      roots_.push_back(std::move(root));
      watches_.push_back(std::move(watch));
    }
    waiting_.assign(watches_.size(), 0);
    rescanQueued_.assign(watches_.size(), false);
    // The watches collect changes from here on, while the first walk runs.
    g_watches.store(&watches_);
    StopSignals::WakeOnRequest(&StopEveryWatch);
    if (stop_.Requested()) StopEveryWatch();  // a signal that came before the hook
    live_ = watches_.size();
    for (std::size_t i = 0; i < watches_.size(); ++i) listeners_.emplace_back([this, i] { Listen(i); });
    // Pages written while the first walk runs are looked at as they come.
    for (unsigned i = 0; i < settings_.workers; ++i) workers_.emplace_back([this] { Work(); });
    return true;
  }

  void WatchFollowed(const std::shared_ptr<const HeldFolder>& root) {
    // Past the room reserved, or once stopping, it is walked but not watched.
    if (watches_.size() == watches_.capacity() || stop_.Requested()) {
      if (!stop_.Requested()) {
        const std::lock_guard lock(reportMutex_);
        Failed(root->prefix, Failure{platform::kNotEnoughQuota,
                                     "reached through a link, not watched (what is written in it is not seen): more "
                                     "than " +
                                         std::to_string(kMostFollowed) + " linked folders",
                                     0});
      }
      return;
    }
    // Started on the link's path; only when it began on the folder the walk holds are
    // its changes those of the pages looked at.
    auto watch = std::make_unique<ChangeWatch>();
    ErrorCode code = watch->Start(root->named, watchOptions_);
    std::string text = code == kSuccess ? "" : platform::SystemErrorText(code);
    if (code == kSuccess && !SameFolder(*root, *watch)) {
      code = platform::kFileInvalid;
      text = "another folder was put in its place while the watch began";
    }
    if (code != kSuccess) {
      const std::lock_guard lock(reportMutex_);
      Failed(root->prefix,
             Failure{code, "reached through a link, not watched (what is written in it is not seen): " + text,
                     platform::OsErrorNumber(code)});
      return;
    }
    WatchEvent event;
    event.path = root->named;
    event.folders = static_cast<std::int64_t>(watch->Watches());
    event.backend = platform::BackendName(watch->Backend());
    shared_.Event(event);
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex_);
      // Out of the signal handler's sight while the list grows.
      g_watches.store(nullptr);
      roots_.push_back(root);
      watches_.push_back(std::move(watch));
      waiting_.push_back(0);
      rescanQueued_.push_back(false);
      ++live_;
      index = watches_.size() - 1;
      g_watches.store(&watches_);
    }
    if (stop_.Requested() || StopSignals::Received() != nullptr) StopEveryWatch();
    listeners_.emplace_back([this, index] { Listen(index); });
  }

  bool Run(Summary& summary, std::string& problem) {
    // A report that could not be written during the first walk.
    if (stop_.Requested()) StopEveryWatch();
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return live_ == 0; });
      // The watches have ended: what they told before is looked at, within the grace
      // after a stop request, to the end otherwise (no PATH is left to watch).
      const bool signalled = StopSignals::Received() != nullptr;
      const bool outputFailed = stop_.Requested() && !signalled;
      const auto until = Clock::now() + (outputFailed ? Clock::duration::zero() : settings_.stopGrace);
      changed_.wait_until(lock, until, [&] { return told_.empty() && busy_ == 0; });
      closing_ = true;
      changed_.notify_all();
    }
    Close();
    std::int64_t left = 0;
    for (const Told& told : told_) left += told.change && IsPageChange(told.change->kind) ? 1 : 0;
    left += static_cast<std::int64_t>(deferred_.size());
    const std::lock_guard lock(reportMutex_);
    AddCounts(summary, counts_);
    summary.rescans = summary.rescans.value_or(0) + counts_.rescans.value_or(0);
    summary.unexamined = left;
    if (!problem_.empty()) problem = problem_;
    return problem.empty();
  }

 private:
  static void AddCounts(Summary& to, const Summary& from) {
    to.files += from.files;
    to.infected += from.infected;
    to.repaired += from.repaired;
    to.newVariants += from.newVariants;
    to.markerRemains += from.markerRemains;
    to.errors += from.errors;
    to.bytes += from.bytes;
  }

  void Close() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    for (std::thread& thread : workers_) {
      if (thread.joinable()) thread.join();
    }
  }

  void Listen(std::size_t index) {
    std::vector<Change> changes;
    for (;;) {
      changes.clear();
      const ErrorCode code = watches_[index]->Wait(changes, -1);
      const int osError = code == kSuccess ? 0 : platform::OsErrorNumber(code);
      std::string text = code == kSuccess ? "" : platform::SystemErrorText(code);
      std::lock_guard lock(mutex_);
      for (Change& change : changes) Queue(index, std::move(change));
      if (code != kSuccess) {
        told_.push_back(Told{index, std::nullopt, code, std::move(text), osError, ""});
        --live_;
      }
      changed_.notify_all();
      if (code != kSuccess) return;
    }
  }

  // Under mutex_: one change into the queue, within the bound.
  void Queue(std::size_t watch, Change change) {
    const bool rescan = change.kind == ChangeKind::Overflow;
    const bool covered = change.kind == ChangeKind::FolderAdded || IsPageChange(change.kind) || rescan;
    // A rescan of this PATH waits to start: it will see what this change tells.
    if (covered && rescanQueued_[watch]) return;
    if (!rescan && waiting_[watch] < settings_.queueLimit) {
      ++waiting_[watch];
      told_.push_back(Told{watch, std::move(change), kSuccess, "", 0, "", true});
      return;
    }
    // The rescan covers every change of this PATH waiting before it.
    const auto dropped = std::erase_if(told_, [&](const Told& told) {
      return told.watch == watch && told.change &&
             (told.change->kind == ChangeKind::FolderAdded || IsPageChange(told.change->kind));
    });
    std::erase_if(deferred_, [&](const auto& entry) { return entry.first.first == watch; });
    waiting_[watch] = 0;
    rescanQueued_[watch] = true;
    Told overflow{watch, Change{ChangeKind::Overflow, {}, kSuccess, {}}, kSuccess, "", 0, ""};
    if (!rescan) {
      overflow.reason = "changes came faster than they could be looked at: " + std::to_string(dropped + 1) +
                        " waiting, the most this watch keeps";
    }
    told_.push_back(std::move(overflow));
    if (!rescan && settings_.queueOverflowed) settings_.queueOverflowed();
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !told_.empty(); });
      if (closing_) return;
      Told told = std::move(told_.front());
      told_.pop_front();
      std::optional<std::pair<std::size_t, std::string>> page;
      if (told.change) {
        Change& change = *told.change;
        // Counted once: a change put back after waiting for its page is not again.
        if (told.counted) {
          --waiting_[told.watch];
          told.counted = false;
        }
        if (change.kind == ChangeKind::Overflow) rescanQueued_[told.watch] = false;
        if (IsPageChange(change.kind)) {
          page.emplace(told.watch, roots_[told.watch]->prefix + Joined(change.path, change.path.size()));
          // One look at a time per page: a change that comes while it is looked at
          // waits for that look to end (the latest one only).
          if (inFlight_.count(*page) > 0) {
            deferred_[*page] = std::move(told);
            continue;
          }
          inFlight_.insert(*page);
        }
      }
      ++busy_;
      lock.unlock();
      Handle(told);
      lock.lock();
      --busy_;
      if (page) Landed(*page);
      changed_.notify_all();
      // A report that could not be written asks for the stop on this thread.
      if (stop_.Requested()) StopEveryWatch();
    }
  }

  // Under mutex_: a page the first walk found held by another program is looked at
  // once more as if the watch was told of it, unless a change of it waits already.
  void HandOver(const std::pair<std::size_t, std::string>& page) {
    if (deferred_.count(page) > 0) return;
    std::string relative;
    if (!roots_[page.first]->Below(page.second, relative)) return;
    Queue(page.first, Change{ChangeKind::FileWritten, Names(relative), kSuccess, {}});
  }

  // Under mutex_: the look at a page has ended; a change of it that came meanwhile is
  // next.
  void Landed(const std::pair<std::size_t, std::string>& page) {
    inFlight_.erase(page);
    if (const auto found = deferred_.find(page); found != deferred_.end()) {
      told_.push_front(std::move(found->second));
      deferred_.erase(found);
    }
  }

  void Failed(Summary& summary, const std::string& path, Failure failure) {
    ++summary.errors;
    WatchEvent event;
    event.kind = WatchEventKind::Error;
    event.path = path;
    event.error = std::move(failure);
    writer_.Event(event);
  }

  // Under reportMutex_.
  void Failed(const std::string& path, Failure failure) { Failed(counts_, path, std::move(failure)); }

  void Handle(const Told& told) {
    if (!told.change) {
      Ended(told);
      return;
    }
    const Change& change = *told.change;
    const std::shared_ptr<const HeldFolder>& root = roots_[told.watch];
    const std::string relative = Joined(change.path, change.path.size());
    switch (change.kind) {
      case ChangeKind::FileWritten:
      case ChangeKind::FileMovedIn:
      case ChangeKind::FileAttributes: Page(told.watch, change); return;
      case ChangeKind::FolderAdded:
        if (Selected(change.path, change.path.size())) Walk(root, relative);
        return;
      case ChangeKind::FolderNotWatched: {
        const std::lock_guard lock(reportMutex_);
        Failed(root->prefix + relative,
               SystemFailure(change.code, "folder not watched (what is written in it is not seen): "));
        return;
      }
      case ChangeKind::Overflow: {
        {
          const std::lock_guard lock(reportMutex_);
          counts_.rescans = counts_.rescans.value_or(0) + 1;
          WatchEvent event;
          event.kind = WatchEventKind::Rescan;
          event.path = root->named;
          event.reason =
              told.reason.empty() ? "changes were lost: the system's queue of changes overflowed" : told.reason;
          writer_.Event(event);
        }
        Walk(root, "");
        return;
      }
      case ChangeKind::RootGone: {
        const std::lock_guard lock(reportMutex_);
        gone_.insert(told.watch);
        Failed(root->named,
               Failure{platform::kPathNotFound, "was deleted, renamed or unmounted; no longer watched", 0});
        return;
      }
    }
  }

  // A watch that ended: a stop, its PATH gone (told already), or a failure.
  void Ended(const Told& told) {
    if (told.end == kSuccess || told.end == platform::kOperationAborted) return;
    const std::lock_guard lock(reportMutex_);
    // kPathNotFound follows the root's end, which was reported.
    if (told.end == platform::kPathNotFound && gone_.count(told.watch) > 0) return;
    const std::string& named = roots_[told.watch]->named;
    Failed(named, Failure{told.end, "no longer watched: " + told.endText, told.osError});
    problem_ = DisplayPath(named) + " is no longer watched: " + told.endText;
    // A limit of the system reached: the watch cannot go on whole, so it ends.
    if (told.end == platform::kNotEnoughQuota) StopEveryWatch();
  }

  // Every folder on the way passes the walk's rules.
  bool Selected(const platform::RelativePath& names, std::size_t folders) const {
    for (std::size_t i = 0; i < folders; ++i) {
      if (!EntersFolder(names[i], options_.selection)) return false;
    }
    return true;
  }

  // The page as it is now, opened below its root as the search opens it.
  static bool IdentityNow(const HeldFolder& root, const std::string& path, platform::FileIdentity& identity) {
    std::string relative;
    platform::File file;
    return root.Below(path, relative) && root.folder.OpenRead(relative, file) == kSuccess &&
           file.Identity(identity) == kSuccess;
  }

  void Page(std::size_t index, const Change& change) {
    const platform::RelativePath& names = change.path;
    if (names.empty() || !Selected(names, names.size() - 1)) return;
    const std::string& name = names.back();
    if (!MatchesAny(name, options_.selection.masks) || MatchesAny(name, options_.selection.excludes)) return;
    // The journal's own writes, where it lies below a PATH with a mask that takes it.
    if (!journalName_.empty() && name == journalName_) return;
    const HeldFolder& root = *roots_[index];
    const std::string path = root.prefix + Joined(names, names.size());
    if (change.kind == ChangeKind::FileAttributes) {
      // Looked at again only when it was refused for its rights before.
      const std::lock_guard lock(memoryMutex_);
      if (refused_.erase(path) == 0) return;
    }
    if (CutBefore(index, path, change.kind)) return;
    Judge(roots_[index], path, true, &change.writer);
  }

  // True when the page is one this watch cut and is still as the cut left it: its own
  // close after the cut, or a rename that followed it, which the report then names.
  bool CutBefore(std::size_t index, const std::string& path, ChangeKind kind) {
    {
      const std::lock_guard lock(memoryMutex_);
      if (cuts_.empty() || (kind != ChangeKind::FileMovedIn && cutPaths_.count(path) == 0)) return false;
    }
    platform::FileIdentity now;
    if (!IdentityNow(*roots_[index], path, now)) return false;
    std::string from;
    std::uint64_t record = 0;
    {
      const std::lock_guard lock(memoryMutex_);
      const auto found = cuts_.find({now.volume, now.index});
      if (found == cuts_.end()) return false;
      CutPage& cut = found->second;
      if (!cut.after.Unchanged(now) || cut.watch != index) {
        cutPaths_.erase(cut.path);
        cuts_.erase(found);
        return false;
      }
      if (cut.path == path) return true;
      from = cut.path;
      record = cut.record;
      cutPaths_.erase(cut.path);
      cut.path = path;
      cutPaths_.insert(path);
    }
    // The journal follows it, so that undo puts it back under the name it has now.
    if (journal_ && record > 0 && !journal_->RecordMove(record, path, now)) {
      const std::lock_guard lock(reportMutex_);
      Failed(path, Failure{0, "renamed from " + DisplayPath(from) +
                                  " after its repair, and the journal cannot record it: undo will look for it under "
                                  "the old name"});
    }
    WatchEvent event;
    event.kind = WatchEventKind::Renamed;
    event.path = path;
    event.from = from;
    const std::lock_guard lock(reportMutex_);
    writer_.Event(event);
    return true;
  }

  // Remembers what the page looks like after the watch's cut, or that it was refused
  // for its rights (a change of its owner or mode then brings it back).
  void Remember(std::size_t index, const HeldFolder& root, const PageReport& report) {
    const bool cut = report.status == PageStatus::Repaired ||
                     (report.status == PageStatus::MarkerRemains && report.cut && report.cut->removed > 0);
    const bool refused =
        report.status == PageStatus::Error && report.error && report.error->code == platform::kAccessDenied;
    if (!cut && !refused) return;
    platform::FileIdentity after;
    if (cut && !IdentityNow(root, report.path, after)) return;
    const std::lock_guard lock(memoryMutex_);
    if (refused) {
      if (refused_.size() >= kRemembered) refused_.clear();
      refused_.insert(report.path);
      return;
    }
    if (cuts_.size() >= kRemembered) {
      cuts_.clear();
      cutPaths_.clear();
    }
    if (const auto old = cuts_.find({after.volume, after.index}); old != cuts_.end()) cutPaths_.erase(old->second.path);
    cuts_[{after.volume, after.index}] = CutPage{index, report.path, after, report.cut ? report.cut->record : 0};
    cutPaths_.insert(report.path);
  }

  // Who wrote the page: the process the system named, or else its owner.
  static std::optional<PageWriter> WriterOf(const HeldFolder& root, const PageReport& report,
                                            const platform::ChangeWriter* writer) {
    if (writer != nullptr && writer->pid > 0) {
      return PageWriter{true, writer->pid, writer->gone, writer->name, writer->uid, writer->user};
    }
    platform::FileIdentity identity;
    if (!IdentityNow(root, report.path, identity) || identity.owner == platform::FileIdentity::kNoOwner) {
      return std::nullopt;
    }
    return PageWriter{false, 0, false, "", identity.owner, platform::UserName(identity.owner)};
  }

  void Judge(const std::shared_ptr<const HeldFolder>& root, const std::string& path, bool told,
             const platform::ChangeWriter* writer = nullptr) {
    PageReport report;
    // A page its writer still holds is looked at again shortly (Windows); never cut
    // while it is being written.
    platform::RetryWhileShared(
        [&] {
          report = JudgePage(*root, path, options_.repair, journal_);
          return report.error ? report.error->code : kSuccess;
        },
        HeldRetryMs());
    // A page gone before it was looked at holds nothing to repair (a temporary file).
    if (told && report.status == PageStatus::Error && report.error &&
        (report.error->code == platform::kFileNotFound || report.error->code == platform::kPathNotFound)) {
      return;
    }
    const std::size_t index = IndexOf(root);
    if (report.status != PageStatus::Clean) {
      Remember(index, *root, report);
      if (told) report.writer = WriterOf(*root, report, writer);
    }
    const std::lock_guard lock(reportMutex_);
    counts_.Add(report);
    if (report.status != PageStatus::Clean) writer_.Page(report);
  }

  void Walk(const std::shared_ptr<const HeldFolder>& root, const std::string& relative) {
    WalkBelow(root, relative, options_.selection, [&](WalkItem&& item) {
      if (stop_.Requested()) return;
      if (item.report) {
        const std::lock_guard lock(reportMutex_);
        counts_.Add(*item.report);
        writer_.Page(*item.report);
        return;
      }
      // One look at a page at a time: a page looked at for a change already is not
      // looked at by the walk too (two cuts of one page would both be journaled).
      const std::size_t index = IndexOf(item.root);
      const std::pair<std::size_t, std::string> page{index, item.path};
      {
        const std::lock_guard lock(mutex_);
        if (!inFlight_.insert(page).second) return;
      }
      Judge(item.root, item.path, false);
      const std::lock_guard lock(mutex_);
      Landed(page);
      changed_.notify_all();
    });
  }

  std::size_t IndexOf(const std::shared_ptr<const HeldFolder>& root) {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::find_if(roots_.begin(), roots_.end(), [&](const auto& each) { return each == root; }) - roots_.begin());
  }

  // Under mutex_: the watch of a walk's root, held by the walk beside the session for
  // the same PATH (so by the same text), or one the session holds itself.
  std::size_t RootIndex(const std::shared_ptr<const HeldFolder>& root) const {
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      if (roots_[i] == root) return i;
    }
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      if (roots_[i]->prefix == root->prefix) return i;
    }
    return roots_.size();
  }

  // The first walk's reports: the session's own writer, in turn with the session's
  // reports, and the pages it cut remembered as the session's own cuts are.
  class FirstWalkReport : public ReportWriter {
   public:
    explicit FirstWalkReport(Impl& impl) : impl_(impl) {}
    void Page(const PageReport& report) override {
      impl_.shared_.Page(report);
      // The deepest root the page lies below: a folder reached through a link is below
      // its PATH by its path, but its own watch's.
      std::shared_ptr<const HeldFolder> root;
      std::size_t index = 0;
      {
        const std::lock_guard lock(impl_.mutex_);
        for (std::size_t i = 0; i < impl_.roots_.size(); ++i) {
          std::string relative;
          if (impl_.roots_[i]->Below(report.path, relative) &&
              (!root || impl_.roots_[i]->prefix.size() > root->prefix.size())) {
            root = impl_.roots_[i];
            index = i;
          }
        }
      }
      if (root) impl_.Remember(index, *root, report);
    }
    void System(const SystemStep& step) override { impl_.shared_.System(step); }
    void Event(const WatchEvent& event) override { impl_.shared_.Event(event); }
    void Finish(const Summary& summary) override { impl_.shared_.Finish(summary); }

   private:
    Impl& impl_;
  };

  const Options& options_;
  ReportWriter& writer_;  // under reportMutex_
  std::mutex reportMutex_;
  LockedReport shared_;
  FirstWalkReport firstWalk_;
  JournalWriter* journal_;
  RunStop& stop_;
  WatchSettings settings_;
  std::string journalName_;
  platform::WatchOptions watchOptions_;
  // Grown only under mutex_ and never past the room reserved at the start, so that an
  // element is read without the lock where its index was learnt under it.
  std::vector<std::shared_ptr<const HeldFolder>> roots_;
  std::vector<std::unique_ptr<ChangeWatch>> watches_;
  std::vector<std::thread> listeners_;
  std::vector<std::thread> workers_;

  // The queue between the watches and the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Told> told_;
  std::vector<std::size_t> waiting_;  // page and folder changes queued, per watch
  std::vector<bool> rescanQueued_;    // a rescan of the watch waits to start
  std::set<std::pair<std::size_t, std::string>> inFlight_;
  std::map<std::pair<std::size_t, std::string>, Told> deferred_;
  std::size_t live_ = 0;
  std::size_t busy_ = 0;
  bool closing_ = false;

  // Under reportMutex_.
  Summary counts_;
  std::set<std::size_t> gone_;
  std::string problem_;

  // Under memoryMutex_.
  std::mutex memoryMutex_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, CutPage> cuts_;  // by volume and index
  std::set<std::string> cutPaths_;
  std::set<std::string> refused_;
};

WatchSession::WatchSession(const Options& options, ReportWriter& writer, JournalWriter* journal, RunStop& stop,
                           const WatchSettings& settings)
    : impl_(std::make_unique<Impl>(options, writer, journal, stop, settings)) {}

WatchSession::~WatchSession() = default;

bool WatchSession::Start(Summary& summary, std::string& problem) { return impl_->Start(summary, problem); }

ReportWriter& WatchSession::SharedWriter() { return impl_->Shared(); }

void WatchSession::WatchFollowed(const std::shared_ptr<const HeldFolder>& root) { impl_->WatchFollowed(root); }

PageReport WatchSession::JudgeWalked(const WalkItem& item) { return impl_->JudgeWalked(item); }

bool WatchSession::Run(Summary& summary, std::string& problem) { return impl_->Run(summary, problem); }

void WatchSession::Stop() { impl_->Stop(); }

}  // namespace kovrin::cli
