// A repair stopped from outside, for real: SIGTERM, SIGINT and SIGHUP at random moments,
// a reader that closes the pipe, a second Ctrl+C, a thread the system refuses. Every
// page is as it was or exactly cut, the report lists every page cut, the journal is
// whole, the summary says the run was interrupted, and the exit code is 2. An undo
// stopped the same ways finishes the page in hand and reports every page it handled.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/interrupt_site.h"
#include "cli/posix/spawn.h"
#include "cli/run_program.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kPages = 3000;
// Rounds of each kind start only while the test is within this time.
constexpr auto kTimeBudget = std::chrono::seconds(90);

// A program (kovrin-cli, unless command names another first) started with its
// standard output and error on pipes; standard error is read on a thread of its own.
class Child {
 public:
  explicit Child(std::vector<std::string> command) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    if (command.empty() || command[0].front() != '/') command.insert(command.begin(), CliPath());
    pid_ = Spawn(command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                 ChildStreams{-1, outPipe[1], errPipe[1]});
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    errReader_ = std::thread([this, fd = errPipe[0]] {
      char buffer[4096];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) err.append(buffer, got);
      ::close(fd);
    });
  }
  ~Child() {
    if (out_ >= 0) ::close(out_);
    if (errReader_.joinable()) errReader_.join();
  }

  pid_t Pid() const { return pid_; }

  // Reads standard output to its end.
  void ReadAllOut() {
    char buffer[65536];
    for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  }

  // Reads standard output until it holds count lines more (or ends).
  void ReadLines(int count) {
    char c = 0;
    for (int lines = 0; lines < count && ::read(out_, &c, 1) == 1;) {
      out += c;
      lines += c == '\n';
    }
  }

  // Reads standard output until it holds count lines (or ends), then closes the pipe.
  void ReadLinesAndClose(int count) {
    ReadLines(count);
    ::close(out_);
    out_ = -1;
  }

  // Waits for the end; the wait status. Standard error is read to its end.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (errReader_.joinable()) errReader_.join();
    return status;
  }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread errReader_;
};

// Waits until the file has grown to size bytes or the child ended; false when it ended.
bool WaitForGrowth(const std::string& path, double size, pid_t pid) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    std::error_code ec;
    const auto now = fs::file_size(path, ec);
    if (!ec && static_cast<double>(now) >= size) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Waits until the child has taken signal (it is no longer pending), or has ended.
void WaitUntilDelivered(pid_t pid, int signal) {
  const unsigned long bit = 1ul << (signal - 1);
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    std::ifstream in(status);
    std::string line;
    bool pending = false, read = false;
    while (std::getline(in, line)) {
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
        read = true;
        pending = pending || (std::stoul(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!read || !pending) return;
  }
}

TEST(CliInterrupt, ASignalFinishesTheCutsTakenReportsThemAndClosesTheJournal) {
  TempDir dir(Scratch()), work(Scratch());
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();

  // An uninterrupted run first, for the size of a whole journal.
  const ProgramRun whole = RunCli({"repair", "-j2", "-q", "--journal", work.File("whole.journal"), root});
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  ASSERT_EQ(site.CheckEachAsItWasOrCut().size(), static_cast<std::size_t>(kPages));
  const auto wholeSize = static_cast<double>(fs::file_size(work.File("whole.journal")));
  site.Restore();

  std::mt19937 random(std::random_device{}());
  const struct {
    int number;
    const char* name;
  } stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  const Clock::time_point start = Clock::now();
  int rounds = 0, midway = 0;
  for (int round = 0; round < 12 && Clock::now() - start < kTimeBudget; ++round) {
    const auto& stop = stops[round % 3];
    // Anywhere from before the first cut to near the last one.
    const double fraction = std::uniform_real_distribution<double>(0.0, 0.9)(random);
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("r")).append(".journal");
    SCOPED_TRACE(std::string(stop.name) + " at " + std::to_string(fraction) + " of the journal");
    Child child({"repair", "--json", "-j2", "--journal", journal, root});
    ASSERT_GT(child.Pid(), 0);
    std::thread reader([&] { child.ReadAllOut(); });
    const bool running = WaitForGrowth(journal, wholeSize * fraction, child.Pid());
    if (running) ::kill(child.Pid(), stop.number);
    reader.join();
    const int status = child.Wait();
    ++rounds;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);

    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    const std::vector<std::string> lines = Lines(child.out);
    ASSERT_FALSE(lines.empty()) << child.err;
    const Json summary = Json::parse(lines.back());
    EXPECT_EQ(RepairedInReport(lines), cut);
    EXPECT_EQ(summary.at("repaired"), cut.size());
    if (summary.at("interrupted") == true) {
      EXPECT_EQ(WEXITSTATUS(status), 2);
      EXPECT_EQ(summary.at("interrupted_by"), stop.name);
      EXPECT_EQ(child.err, "kovrin-cli: repair interrupted: " + std::string(stop.name) + "; journal " + journal + "\n");
      midway += !cut.empty() && cut.size() < static_cast<std::size_t>(kPages);
    } else {
      // The run ended before the signal came.
      EXPECT_EQ(WEXITSTATUS(status), 0) << child.err;
      EXPECT_EQ(cut.size(), static_cast<std::size_t>(kPages));
    }
    ExpectWholeJournal(journal, cut.size());
    UndoAll(journal, site);
    if (HasFailure()) return;
  }
  // Most signals must land among the cuts, or the test proves little.
  EXPECT_GE(midway, rounds / 2) << midway << " of " << rounds;
}

TEST(CliInterrupt, AClosedStandardOutputStopsTheRunWithOneLine) {
  TempDir dir(Scratch()), work(Scratch());
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  std::mt19937 random(std::random_device{}());
  const Clock::time_point start = Clock::now();
  for (int round = 0; round < 6 && Clock::now() - start < kTimeBudget; ++round) {
    // As `repair | head -N`.
    const int read = std::uniform_int_distribution<int>(1, 200)(random);
    const bool json = round % 2 == 1;
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("p")).append(".journal");
    SCOPED_TRACE(std::to_string(read) + (json ? " JSON lines" : " lines"));
    std::vector<std::string> args{"repair", "-j2", "--journal", journal, root};
    if (json) args.insert(args.begin() + 1, "--json");
    Child child(args);
    ASSERT_GT(child.Pid(), 0);
    child.ReadLinesAndClose(read);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(child.err,
              "kovrin-cli: repair interrupted: standard output was closed (broken pipe); journal " + journal + "\n");

    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    EXPECT_LT(cut.size(), static_cast<std::size_t>(kPages));
    // What was read names pages that were cut, in walk order.
    const std::vector<std::string> lines = Lines(child.out);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(read));
    for (const std::string& line : lines) {
      const std::string path = json ? Json::parse(line).at("path").at("text").get<std::string>()
                                    : line.substr(16, line.find("  marker at") - 16);
      EXPECT_EQ(cut.count(path), 1u) << line;
    }
    ExpectWholeJournal(journal, cut.size());
    UndoAll(journal, site);
    if (HasFailure()) return;
  }
}

TEST(CliInterrupt, ASecondCtrlCEndsAtOnceAndTheJournalStaysReadable) {
  // The journal on a disk where there is one: its records flushed to storage, the
  // first stop takes long enough for a second Ctrl+C to come while it goes on.
  TempDir dir(Scratch()), work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  int atOnce = 0;
  for (int round = 0; round < 4; ++round) {
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("c")).append(".journal");
    Child child({"repair", "--json", "-j2", "--journal", journal, root});
    ASSERT_GT(child.Pid(), 0);
    std::thread reader([&] { child.ReadAllOut(); });
    WaitForGrowth(journal, 20000.0 * (round + 1), child.Pid());
    // Two signals sent at once would be one: the second only once the first was taken.
    ::kill(child.Pid(), SIGINT);
    WaitUntilDelivered(child.Pid(), SIGINT);
    ::kill(child.Pid(), SIGINT);
    reader.join();
    const int status = child.Wait();
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      ++atOnce;
    } else {
      // The first stop had finished before the second came.
      EXPECT_EQ(WEXITSTATUS(status), 2) << child.err;
    }
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    // Readable up to its last whole record, which covers every page cut.
    const ProgramRun undo = RunCli({"undo", "--json", journal});
    const std::vector<std::string> lines = Lines(undo.out);
    ASSERT_FALSE(lines.empty()) << undo.err;
    const Json summary = Json::parse(lines.back());
    EXPECT_EQ(summary.at("restored"), cut.size()) << lines.back();
    EXPECT_EQ(summary.at("errors"), 0);
    site.ExpectAsItWas();
    if (HasFailure()) return;
  }
  RecordProperty("ended_at_once", atOnce);
  EXPECT_GE(atOnce, 1);
}

// ASAN_OPTIONS as the test was given it, with the leak check off.
std::string NoLeakCheck() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = "ASAN_OPTIONS=";
  if (given != nullptr && *given != '\0') options.append(given).append(":");
  return options + "detect_leaks=0";
}

TEST(CliInterrupt, AThreadThatCannotStartStopsTheRunWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as a user of its own";
  for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (util-linux)";
  }
  // A user id no process uses: the limit on its processes counts only the program's
  // own threads (root is exempt from the limit).
  constexpr uid_t kUser = 54321;
  TempDir dir(Scratch());
  const InterruptSite site(dir, kPages);
  const std::string program = dir.File("kovrin-cli");
  fs::copy_file(CliPath(), program);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.Path())) {
    ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
  }
  ASSERT_EQ(::chown(dir.Path().c_str(), kUser, kUser), 0);
  // The user's journals and journal folder, outside the PATH.
  TempDir state(Scratch());
  ASSERT_EQ(::chown(state.Path().c_str(), kUser, kUser), 0);
  const std::string root = dir.Path().string();
  const std::string user = std::to_string(kUser);
  const std::vector<std::string> asUser{"/usr/bin/env",    "KOVRIN_JOURNAL_DIR=" + state.File("journals"),
                                        NoLeakCheck(),     "/usr/bin/setpriv",
                                        "--reuid=" + user, "--regid=" + user,
                                        "--clear-groups",  program};
  // 1: not even the walk's thread starts. 3: the walk and one worker start, the second
  // worker does not: the pages that worker takes are cut, reported and in the journal.
  for (const int limit : {1, 3}) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " threads");
    std::string journal = std::to_string(limit);
    journal.insert(0, state.File("t")).append(".journal");
    // The leak check of a sanitizer build needs a thread of its own at the exit, which
    // this limit refuses: it would end the program with its own failure instead.
    std::vector<std::string> command{"/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "--"};
    command.insert(command.end(), asUser.begin(), asUser.end());
    command.insert(command.end(), {"repair", "--json", "-j4", "--journal", journal, root});
    Child child(command);
    ASSERT_GT(child.Pid(), 0);
    child.ReadAllOut();
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << child.err;
    const std::string reason =
        "a thread cannot be started: Resource temporarily unavailable (the limit on processes and threads of this "
        "user, ulimit -u, or memory is reached)";
    const std::vector<std::string> lines = Lines(child.out);
    ASSERT_FALSE(lines.empty());
    const Json summary = Json::parse(lines.back());
    EXPECT_EQ(summary.at("interrupted"), true);
    EXPECT_EQ(summary.at("interrupted_by"), reason);
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    EXPECT_EQ(RepairedInReport(lines), cut);
    EXPECT_LT(cut.size(), static_cast<std::size_t>(kPages));
    // A journal is kept, and named, only when a page was cut before the stop.
    if (cut.empty()) {
      EXPECT_EQ(child.err, "kovrin-cli: repair interrupted: " + reason + "\n");
      EXPECT_FALSE(fs::exists(journal));
      continue;
    }
    EXPECT_EQ(child.err, "kovrin-cli: repair interrupted: " + reason + "; journal " + journal + "\n");
    ExpectWholeJournal(journal, cut.size(), asUser);
    UndoAll(journal, site, asUser);
  }
}

// Undo's report: the pages it says it restored; every line but the summary a whole
// object that says so.
std::set<std::string> RestoredInReport(const std::vector<std::string>& lines) {
  std::set<std::string> restored;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    Json object;
    try {
      object = Json::parse(lines[i]);
    } catch (const Json::exception&) {
      ADD_FAILURE() << "a torn line: " << lines[i];
      continue;
    }
    EXPECT_EQ(object.at("status"), "restored") << lines[i];
    restored.insert(object.at("path").at("text").get<std::string>());
  }
  return restored;
}

// The pages of the site as they are now: those back as they were before the repair.
std::set<std::string> BackAsTheyWere(const InterruptSite& site, const std::set<std::string>& all) {
  const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
  std::set<std::string> back;
  for (const std::string& page : all) {
    if (cut.count(page) == 0) back.insert(page);
  }
  return back;
}

// More pages than the pipe holds report lines: the undo can run only that far ahead of
// the test's reading, so the signal lands among the pages.
constexpr int kUndoPages = 1000;

TEST(CliInterrupt, AnUndoStoppedBySignalsFinishesThePageInHandAndReportsEveryPage) {
  TempDir dir(Scratch()), work(Scratch());
  const InterruptSite site(dir, kUndoPages);
  const std::string root = dir.Path().string();
  std::mt19937 random(std::random_device{}());
  const struct {
    int number;
    const char* name;
  } stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  const Clock::time_point start = Clock::now();
  int rounds = 0, midway = 0;
  for (int round = 0; round < 20 && Clock::now() - start < kTimeBudget; ++round) {
    const auto& stop = stops[round % 4];
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("u")).append(".journal");
    const ProgramRun repair = RunCli({"repair", "-q", "--journal", journal, root});
    ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    const std::set<std::string> all = site.CheckEachAsItWasOrCut();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kUndoPages));
    // After any number of pages reported, from the first to well past the middle: a
    // signal before the first line may come before the program could take it, and
    // ends it as it ends any program.
    const int after = std::uniform_int_distribution<int>(1, kUndoPages * 6 / 10)(random);
    SCOPED_TRACE(std::string(stop.name) + " after " + std::to_string(after) + " pages");
    Child child({"undo", "--json", journal});
    ASSERT_GT(child.Pid(), 0);
    child.ReadLines(after);
    ::kill(child.Pid(), stop.number);
    child.ReadAllOut();
    const int status = child.Wait();
    ++rounds;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);

    const std::set<std::string> back = BackAsTheyWere(site, all);
    const std::vector<std::string> lines = Lines(child.out);
    ASSERT_FALSE(lines.empty()) << child.err;
    const Json summary = Json::parse(lines.back());
    EXPECT_EQ(summary.at("type"), "summary");
    EXPECT_EQ(RestoredInReport(lines), back);
    EXPECT_EQ(summary.at("restored"), back.size());
    EXPECT_EQ(summary.at("errors"), 0);
    if (summary.at("interrupted") == true) {
      EXPECT_EQ(WEXITSTATUS(status), 2);
      EXPECT_EQ(summary.at("interrupted_by"), stop.name);
      const std::size_t notReached = kUndoPages - back.size();
      EXPECT_EQ(summary.at("not_reached"), notReached);
      EXPECT_EQ(child.err, "kovrin-cli: undo interrupted: " + std::string(stop.name) + "; " +
                               std::to_string(notReached) + " records not reached\n");
      midway += !back.empty() && back.size() < static_cast<std::size_t>(kUndoPages);
    } else {
      // The undo ended before the signal came.
      EXPECT_EQ(WEXITSTATUS(status), 0) << child.err;
      EXPECT_EQ(back.size(), static_cast<std::size_t>(kUndoPages));
    }
    // A second undo finishes what the first left.
    const ProgramRun rest = RunCli({"undo", "-q", "--json", journal});
    EXPECT_EQ(rest.exitCode, 0) << rest.out << rest.err;
    site.ExpectAsItWas();
    if (HasFailure()) return;
  }
  EXPECT_GE(midway, rounds / 2) << midway << " of " << rounds;
}

// As `undo | head` and `journals | head` whose reader is gone before anything is
// written: the first line that fails ends the command with a line on standard error.
TEST(CliInterrupt, AClosedStandardOutputEndsUndoAndJournalsWithALine) {
  TempDir dir(Scratch()), work(Scratch());
  const InterruptSite site(dir, 50);
  const std::string journal = work.File("closed.journal");
  ASSERT_EQ(RunCli({"repair", "-q", "--journal", journal, dir.Path().string()}).exitCode, 0);
  const auto runIntoClosedPipe = [&](const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    const std::string errFile = work.File("err");
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Spawn(CliPath(), args, ChildStreams{-1, out[1], err});
    ::close(out[1]);
    ::close(err);
    ProgramRun run;
    run.exitCode = WaitExitCode(pid);
    run.err = ReadAll(errFile);
    return run;
  };
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "lines");
    std::vector<std::string> args{"undo", journal};
    if (json) args.insert(args.begin() + 1, "--json");
    const ProgramRun undo = runIntoClosedPipe(args);
    EXPECT_EQ(undo.exitCode, 2);
    // The first page's line failed: that page is back, the others not reached.
    EXPECT_EQ(undo.err,
              "kovrin-cli: undo interrupted: standard output was closed (broken pipe); 49 records not "
              "reached\n");
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    EXPECT_EQ(cut.size(), 49u);
    ASSERT_EQ(RunCli({"repair", "-q", "--journal", work.File(json ? "again2.journal" : "again1.journal"),
                      dir.Path().string()})
                  .exitCode,
              0);
    std::vector<std::string> listing{"journals"};
    if (json) listing.push_back("--json");
    const ProgramRun journals = runIntoClosedPipe(listing);
    EXPECT_EQ(journals.exitCode, 2);
    EXPECT_EQ(journals.err, "kovrin-cli: journals: standard output was closed (broken pipe)\n");
  }
  EXPECT_EQ(RunCli({"undo", "-q", work.File("again2.journal")}).exitCode, 0);
  EXPECT_EQ(RunCli({"undo", "-q", work.File("again1.journal")}).exitCode, 0);
  EXPECT_EQ(RunCli({"undo", "-q", journal}).exitCode, 0);
  site.ExpectAsItWas();
}

}  // namespace
}  // namespace kovrin::test
