#include "cli/watch_session.h"

#include <atomic>
#include <condition_variable>
#include <deque>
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
#include "platform/wildcard.h"

namespace kovrin::cli {

namespace {

using platform::Change;
using platform::ChangeKind;
using platform::ChangeWatch;
using platform::ErrorCode;
using platform::kSuccess;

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
bool SameFolder(const platform::Folder& held, const ChangeWatch& watch) {
  platform::FolderIdentity heldIdentity, watchedIdentity;
  return held.Identity(heldIdentity) == kSuccess && watch.Identity(watchedIdentity) == kSuccess &&
         heldIdentity == watchedIdentity;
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

// What one watch's thread hands over: a change, or the end of the watch and why.
struct Told {
  std::size_t watch = 0;
  std::optional<Change> change;
  ErrorCode end = kSuccess;
  std::string endText;  // in the system's words, taken on the thread that failed
  int osError = 0;
};

}  // namespace

class WatchSession::Impl {
 public:
  Impl(const Options& options, ReportWriter& writer, JournalWriter* journal, RunStop& stop)
      : options_(options), writer_(writer), journal_(journal), stop_(stop) {
    if (journal_) journalName_ = platform::NameOf(journal_->Path());
  }

  ~Impl() {
    g_watches.store(nullptr);
    StopSignals::WakeOnRequest(nullptr);
    for (const auto& watch : watches_) watch->Stop();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  bool Start(Summary& summary, std::string& problem) {
    platform::WatchOptions settings;
    const Selection selection = options_.selection;
    settings.enter = [selection](const platform::RelativePath& folder) {
      return folder.empty() || EntersFolder(folder.back(), selection);
    };
    for (const std::string& path : options_.paths) {
      auto root = std::make_shared<HeldFolder>();
      root->named = path;
      const char separator = platform::PathSeparator();
      root->prefix = !path.empty() && path.back() == separator ? path : path + separator;
      ErrorCode code = path.empty() ? platform::kPathNotFound : root->folder.Open(root->prefix, true);
      std::string text = code == kSuccess ? "" : platform::SystemErrorText(code);
      auto watch = std::make_unique<ChangeWatch>();
      if (code == kSuccess) {
        code = watch->Start(path, settings);
        if (code != kSuccess) text = platform::SystemErrorText(code);
      }
      if (code == kSuccess && !SameFolder(root->folder, *watch)) {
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
      writer_.Event(event);
      roots_.push_back(std::move(root));
      watches_.push_back(std::move(watch));
    }
    // The watches collect changes from here on, while the first walk runs.
    g_watches.store(&watches_);
    StopSignals::WakeOnRequest(&StopEveryWatch);
    if (stop_.Requested()) StopEveryWatch();  // a signal that came before the hook
    live_ = watches_.size();
    for (std::size_t i = 0; i < watches_.size(); ++i) threads_.emplace_back([this, i] { Listen(i); });
    return true;
  }

  bool Run(Summary& summary, std::string& problem) {
    bool stopping = false;
    for (;;) {
      std::deque<Told> batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !told_.empty() || live_ == 0; });
        if (told_.empty()) break;
        batch.swap(told_);
      }
      for (Told& told : batch) {
        if (!stopping && stop_.Requested()) {
          stopping = true;
          StopEveryWatch();
        }
        if (told.change && !stopping) Handle(told.watch, *told.change, summary);
        if (told.change || told.end == kSuccess || told.end == platform::kOperationAborted) continue;
        // kPathNotFound follows the root's end, which was reported.
        if (told.end == platform::kPathNotFound && gone_.count(told.watch) > 0) continue;
        Failed(summary, roots_[told.watch]->named,
               Failure{told.end, "no longer watched: " + told.endText, told.osError});
        problem = DisplayPath(roots_[told.watch]->named) + " is no longer watched: " + told.endText;
        // A limit of the system reached: the watch cannot go on whole, so it ends.
        if (told.end == platform::kNotEnoughQuota && !stopping) {
          stopping = true;
          StopEveryWatch();
        }
      }
      // A report that could not be written asks for the stop on this thread.
      if (!stopping && stop_.Requested()) {
        stopping = true;
        StopEveryWatch();
      }
    }
    return problem.empty();
  }

 private:
  void Listen(std::size_t index) {
    std::vector<Change> changes;
    for (;;) {
      changes.clear();
      const ErrorCode code = watches_[index]->Wait(changes, -1);
      const int osError = code == kSuccess ? 0 : platform::OsErrorNumber(code);
      std::string text = code == kSuccess ? "" : platform::SystemErrorText(code);
      std::lock_guard lock(mutex_);
      for (Change& change : changes) told_.push_back(Told{index, std::move(change), kSuccess, "", 0});
      if (code != kSuccess) {
        told_.push_back(Told{index, std::nullopt, code, std::move(text), osError});
        --live_;
      }
      ready_.notify_one();
      if (code != kSuccess) return;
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

  void Handle(std::size_t index, const Change& change, Summary& summary) {
    const std::shared_ptr<const HeldFolder>& root = roots_[index];
    const std::string relative = Joined(change.path, change.path.size());
    switch (change.kind) {
      case ChangeKind::FileWritten:
      case ChangeKind::FileMovedIn: Page(index, change.path, summary); return;
      case ChangeKind::FolderAdded:
        if (Selected(change.path, change.path.size())) Walk(root, relative, summary);
        return;
      case ChangeKind::FolderNotWatched:
        Failed(summary, root->prefix + relative,
               SystemFailure(change.code, "folder not watched (what is written in it is not seen): "));
        return;
      case ChangeKind::Overflow: {
        summary.rescans = summary.rescans.value_or(0) + 1;
        WatchEvent event;
        event.kind = WatchEventKind::Rescan;
        event.path = root->named;
        event.reason = "changes were lost: the system's queue of changes overflowed";
        writer_.Event(event);
        Walk(root, "", summary);
        return;
      }
      case ChangeKind::RootGone:
        gone_.insert(index);
        Failed(summary, root->named,
               Failure{platform::kPathNotFound, "was deleted, renamed or unmounted; no longer watched", 0});
        return;
    }
  }

  // Every folder on the way passes the walk's rules.
  bool Selected(const platform::RelativePath& names, std::size_t folders) const {
    for (std::size_t i = 0; i < folders; ++i) {
      if (!EntersFolder(names[i], options_.selection)) return false;
    }
    return true;
  }

  void Page(std::size_t index, const platform::RelativePath& names, Summary& summary) {
    if (names.empty() || !Selected(names, names.size() - 1)) return;
    const std::string& name = names.back();
    if (!MatchesAny(name, options_.selection.masks) || MatchesAny(name, options_.selection.excludes)) return;
    // The journal's own writes, where it lies below a PATH with a mask that takes it.
    if (!journalName_.empty() && name == journalName_) return;
    Judge(roots_[index], roots_[index]->prefix + Joined(names, names.size()), summary, true);
  }

  void Judge(const std::shared_ptr<const HeldFolder>& root, const std::string& path, Summary& summary, bool told) {
    PageReport report;
    // A page its writer still holds is looked at again shortly (Windows); never cut
    // while it is being written.
    platform::RetryWhileShared([&] {
      report = JudgePage(*root, path, options_.repair, journal_);
      return report.error ? report.error->code : kSuccess;
    });
    // A page gone before it was looked at holds nothing to repair (a temporary file).
    if (told && report.status == PageStatus::Error && report.error &&
        (report.error->code == platform::kFileNotFound || report.error->code == platform::kPathNotFound)) {
      return;
    }
    summary.Add(report);
    if (report.status != PageStatus::Clean) writer_.Page(report);
  }

  void Walk(const std::shared_ptr<const HeldFolder>& root, const std::string& relative, Summary& summary) {
    WalkBelow(root, relative, options_.selection, [&](WalkItem&& item) {
      if (stop_.Requested()) return;
      if (item.report) {
        summary.Add(*item.report);
        writer_.Page(*item.report);
        return;
      }
      Judge(item.root, item.path, summary, false);
    });
  }

  const Options& options_;
  ReportWriter& writer_;
  JournalWriter* journal_;
  RunStop& stop_;
  std::string journalName_;
  std::vector<std::shared_ptr<const HeldFolder>> roots_;
  std::vector<std::unique_ptr<ChangeWatch>> watches_;
  std::vector<std::thread> threads_;
  std::set<std::size_t> gone_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Told> told_;
  std::size_t live_ = 0;
};

WatchSession::WatchSession(const Options& options, ReportWriter& writer, JournalWriter* journal, RunStop& stop)
    : impl_(std::make_unique<Impl>(options, writer, journal, stop)) {}

WatchSession::~WatchSession() = default;

bool WatchSession::Start(Summary& summary, std::string& problem) { return impl_->Start(summary, problem); }

bool WatchSession::Run(Summary& summary, std::string& problem) { return impl_->Run(summary, problem); }

}  // namespace kovrin::cli
