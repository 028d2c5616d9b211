#include "cli/hook_runner.h"

#include <chrono>

#include "cli/report/json_line.h"
#include "cli/report/path_encoding.h"
#include "cli/report/time_stamp.h"
#include "platform/error_text.h"
#include "platform/program_run.h"

namespace kovrin::cli {

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

void Add(Environment& environment, const char* name, const std::string& value) {
  environment.emplace_back(name, value);
}
void Add(Environment& environment, const char* name, std::int64_t value) {
  environment.emplace_back(name, std::to_string(value));
}

const char* SubjectName(Subject subject) {
  switch (subject) {
    case Subject::Page: return "page";
    case Subject::Folder: return "folder";
    case Subject::Path: return "path";
    case Subject::Skipped: return "skipped";
  }
  return "page";
}

void AddFailure(Environment& environment, const Failure& failure) {
  Add(environment, "KOVRIN_ERROR", failure.message);
  Add(environment, "KOVRIN_ERROR_CODE", std::int64_t{failure.code});
  if (failure.osError != 0) Add(environment, "KOVRIN_ERRNO", std::int64_t{failure.osError});
}

}  // namespace

Environment HookEnvironment(const PageEvent& event, const std::string& time) {
  Environment environment;
  Add(environment, "KOVRIN_EVENT", event.kind == PageEventKind::Finding ? "finding" : "error");
  Add(environment, "KOVRIN_COMMAND", CommandName(event.command));
  Add(environment, "KOVRIN_TIME", time);
  if (!event.journal.empty()) Add(environment, "KOVRIN_JOURNAL", event.journal);
  if (const WatchEvent* watch = event.watch) {
    Add(environment, "KOVRIN_SUBJECT", "watch");
    Add(environment, "KOVRIN_STATUS", "error");
    Add(environment, "KOVRIN_PATH", watch->path);
    if (watch->error) AddFailure(environment, *watch->error);
    Add(environment, "KOVRIN_JSON", EventObject(*watch).dump(-1, ' ', false, Json::error_handler_t::replace));
    return environment;
  }
  const PageReport& page = *event.page;
  Add(environment, "KOVRIN_SUBJECT", SubjectName(page.subject));
  Add(environment, "KOVRIN_STATUS", StatusName(page.status));
  Add(environment, "KOVRIN_PATH", page.path);
  if (page.markerOffset >= 0) Add(environment, "KOVRIN_MARKER_OFFSET", page.markerOffset);
  if (page.cut) {
    Add(environment, "KOVRIN_RULE", RuleName(page.cut->rule));
    Add(environment, "KOVRIN_CUT_OFFSET", page.cut->offset);
    Add(environment, "KOVRIN_REMOVED_BYTES", page.cut->removed);
  }
  if (page.error) AddFailure(environment, *page.error);
  if (const auto& writer = page.writer) {
    Add(environment, "KOVRIN_WRITER_BY", writer->process ? "process" : "owner");
    if (writer->process) Add(environment, "KOVRIN_WRITER_PID", writer->pid);
    if (writer->gone) Add(environment, "KOVRIN_WRITER_GONE", "1");
    if (!writer->name.empty()) Add(environment, "KOVRIN_WRITER_NAME", writer->name);
    if (writer->uid >= 0) Add(environment, "KOVRIN_WRITER_UID", writer->uid);
    if (!writer->user.empty()) Add(environment, "KOVRIN_WRITER_USER", writer->user);
  }
  Json object = PageObject(page);
  object["time"] = time;
  Add(environment, "KOVRIN_JSON", object.dump(-1, ' ', false, Json::error_handler_t::replace));
  return environment;
}

HookRunner::HookRunner(HookSettings settings, std::FILE* err)
    : settings_(std::move(settings)), err_(err), lanes_(settings_.programs.size()) {
  if (settings_.atOnce == 0) settings_.atOnce = 1;
}

HookRunner::~HookRunner() { Finish(); }

void HookRunner::Notify(const PageEvent& event) {
  if (settings_.programs.empty()) return;
  const Environment environment = HookEnvironment(event, TimeStamp(std::chrono::system_clock::now()));
  const std::string path = event.page ? event.page->path : event.watch->path;
  std::lock_guard lock(mutex_);
  if (finishing_) return;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    Lane& lane = lanes_[i];
    if (lane.waiting.size() >= settings_.waiting) {
      ++notTold_;
      continue;
    }
    lane.waiting.push_back(Job{settings_.programs[i], environment, path});
    // Threads start with the first finding: a clean run starts none.
    if (lane.threads.size() < settings_.atOnce && lane.waiting.size() > lane.threads.size() - lane.running) {
      try {
        lane.threads.emplace_back([this, &lane] { Work(lane); });
      } catch (const std::system_error&) {
        // The runs already going take it in turn; with none, it is never run.
        if (lane.threads.empty()) {
          failures_ += static_cast<std::int64_t>(lane.waiting.size());
          lane.waiting.clear();
        }
      }
    }
  }
  changed_.notify_all();
}

void HookRunner::Failed(const Job& job, const std::string& why) {
  std::fprintf(err_, "%skovrin-cli: hook %s for %s %s\n", ErrorPrefix(err_), DisplayPath(job.program).c_str(),
               DisplayPath(job.path).c_str(), why.c_str());
  std::fflush(err_);
}

void HookRunner::Work(Lane& lane) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !lane.waiting.empty() || finishing_; });
    if (lane.waiting.empty() || abandon_) return;
    Job job = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    ++lane.running;
    lock.unlock();
    const platform::ProgramOutcome outcome =
        platform::RunProgram(platform::ProgramRun{job.program, job.environment, settings_.timeLimitMs});
    std::string why;
    switch (outcome.end) {
      case platform::ProgramEnd::Exited:
        if (outcome.code != 0) why = "failed: exit code " + std::to_string(outcome.code);
        break;
      case platform::ProgramEnd::Signalled: why = "failed: ended by signal " + std::to_string(outcome.code); break;
      case platform::ProgramEnd::TimedOut:
        why = "ran longer than " + std::to_string(settings_.timeLimitMs / 1000) + " s and was ended";
        break;
      case platform::ProgramEnd::NotStarted:
        why = "could not be started: " + platform::SystemErrorText(outcome.error);
        break;
    }
    if (!why.empty()) Failed(job, why);
    lock.lock();
    --lane.running;
    if (!why.empty()) ++failures_;
    changed_.notify_all();
  }
}

std::int64_t HookRunner::Finish() {
  std::unique_lock lock(mutex_);
  if (!finishing_) {
    finishing_ = true;
    changed_.notify_all();
    // What waits gets one time limit to start; what runs ends within its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeLimitMs);
    const auto waiting = [&] {
      std::int64_t count = 0;
      for (const Lane& lane : lanes_) count += static_cast<std::int64_t>(lane.waiting.size());
      return count;
    };
    changed_.wait_until(lock, until, [&] { return waiting() == 0; });
    abandon_ = true;
    const std::int64_t left = waiting();
    std::vector<std::thread> threads;
    for (Lane& lane : lanes_) {
      lane.waiting.clear();
      for (std::thread& thread : lane.threads) threads.push_back(std::move(thread));
      lane.threads.clear();
    }
    changed_.notify_all();
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
    lock.lock();
    if (left > 0) {
      std::fprintf(err_, "%skovrin-cli: %lld hooks not run: the run ended first\n", ErrorPrefix(err_),
                   static_cast<long long>(left));
    }
    if (notTold_ > 0) {
      std::fprintf(err_, "%skovrin-cli: %lld hooks not run: more findings came than %zu hooks can wait for\n",
                   ErrorPrefix(err_), static_cast<long long>(notTold_), settings_.waiting);
    }
    failures_ += left + notTold_;
  }
  return failures_;
}

}  // namespace kovrin::cli
