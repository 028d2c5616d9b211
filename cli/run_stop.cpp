#include "cli/run_stop.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "cli/report/path_encoding.h"
#include "cli/terminal.h"

namespace kovrin::cli {

namespace {

// What an exception says, in words for the summary.
std::string ExceptionText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  } catch (const std::system_error& error) {
    return error.code().message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown failure";
  }
}

}  // namespace

void RunStop::Request(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (requested_.load()) return;
  requested_.store(true);
  reason_ = reason;
}

bool RunStop::Requested() {
  if (requested_.load()) return true;
  if (outside_ == nullptr) return false;
  const char* outside = outside_();
  if (outside == nullptr) return false;
  Request(outside);
  return true;
}

std::string RunStop::Reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::string ScanFailureText(const ScanEnd& end, bool repair) {
  if (!end.failure) return "";
  const std::string text = ExceptionText(end.failure);
  const std::string page = DisplayPath(end.failedPath);
  switch (end.failedStep) {
    case ScanStep::StartThread: {
      std::string why = "a thread cannot be started: " + text;
      // std::thread's answer when the system refuses one: say which limit that is.
      try {
        std::rethrow_exception(end.failure);
      } catch (const std::system_error& error) {
        if (error.code() == std::errc::resource_unavailable_try_again) {
          why += " (the limit on processes and threads of this user, ulimit -u, or memory is reached)";
        }
      } catch (...) {
      }
      return why;
    }
    case ScanStep::Walk: return text + " while the folders were walked";
    case ScanStep::Judge:
      return text + " while " + page +
             (repair ? " was searched or cut (if it was cut, the journal holds its record)" : " was searched");
    case ScanStep::Deliver: return text + " while the report of " + page + " was written";
    case ScanStep::Tick: return text + " while the progress line was drawn";
  }
  return text;
}

void WatchedReport::Page(const PageReport& report) {
  report_.Page(report);
  Check();
}

void WatchedReport::System(const SystemStep& step) {
  report_.System(step);
  Check();
}

void WatchedReport::Event(const WatchEvent& event) {
  report_.Event(event);
  Check();
}

void WatchedReport::Finish(const Summary& summary) {
  report_.Finish(summary);
  std::fflush(out_);
}

void WatchedReport::Check() {
  if (failed_) return;
  if (std::fflush(out_) == 0 && !std::ferror(out_)) return;
  const int error = errno;
  failed_ = true;
  stop_.Request(OutputFailure(error));
}

std::string OutputFailure(int error) {
  return ReaderClosed(error) ? std::string("standard output was closed (broken pipe)")
                             : "standard output cannot be written: " + std::generic_category().message(error);
}

}  // namespace kovrin::cli
