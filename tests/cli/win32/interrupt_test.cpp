// A repair stopped from outside on Windows: a reader that closes the pipe, and Ctrl+Break
// sent to its process group. Every page is as it was or exactly cut, the report lists
// every page cut, the journal is whole, the summary says the run was interrupted, and
// the exit code is 2.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/interrupt_site.h"
#include "cli/run_program.h"
#include "cli/win32/quote.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Fewer than on Linux: a process and every file call cost more under Wine.
constexpr int kPages = 600;

// kovrin-cli started with its standard output and error on pipes; standard error is
// read on a thread of its own.
class Child {
 public:
  Child(const std::vector<std::string>& args, DWORD flags) {
    HANDLE outWrite = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&out_, &outWrite, nullptr, 0) || !::CreatePipe(&err_, &errWrite, nullptr, 0)) return;
    HANDLE input =
        ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    for (HANDLE handle : {outWrite, errWrite, input}) {
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const std::string program = CliPath();
    std::string commandLine = QuoteArgument(program);
    for (const std::string& arg : args) commandLine.append(" ").append(QuoteArgument(arg));
    started_ = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                &startup, &info_) != 0;
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    ::CloseHandle(input);
    errReader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(err_, buffer, sizeof buffer, &got, nullptr) && got > 0) err.append(buffer, got);
    });
  }
  ~Child() {
    CloseOut();
    if (errReader_.joinable()) errReader_.join();
    if (err_ != nullptr) ::CloseHandle(err_);
    if (started_) {
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
  }

  bool Started() const { return started_; }
  DWORD Id() const { return info_.dwProcessId; }
  bool Ended() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; }

  void ReadAllOut() {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(out_, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  }

  // Reads standard output until it holds count lines (or ends), then closes the pipe.
  void ReadLinesAndClose(int count) {
    char c = 0;
    DWORD got = 0;
    for (int lines = 0; lines < count && ::ReadFile(out_, &c, 1, &got, nullptr) && got == 1;) {
      out += c;
      lines += c == '\n';
    }
    CloseOut();
  }

  // Waits for the end (at most a minute); the exit code.
  DWORD Wait() {
    ::WaitForSingleObject(info_.hProcess, 60000);
    if (errReader_.joinable()) errReader_.join();
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  std::string out, err;

 private:
  void CloseOut() {
    if (out_ != nullptr) ::CloseHandle(out_);
    out_ = nullptr;
  }

  HANDLE out_ = nullptr, err_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
  std::thread errReader_;
};

// Waits until the file has grown to size bytes or the child ended; false when it ended.
bool WaitForGrowth(const std::string& path, std::uintmax_t size, const Child& child) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    std::error_code ec;
    const auto now = fs::file_size(path, ec);
    if (!ec && now >= size) return true;
    if (child.Ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CliInterrupt, AClosedStandardOutputStopsTheRunWithOneLine) {
  TempDir dir, work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    // As `repair | more`, left after a few lines.
    const int read = std::uniform_int_distribution<int>(1, 50)(random);
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("p")).append(".journal");
    SCOPED_TRACE(std::to_string(read) + " lines");
    Child child({"repair", "--json", "-j2", "--journal", journal, root}, CREATE_NO_WINDOW);
    ASSERT_TRUE(child.Started());
    child.ReadLinesAndClose(read);
    EXPECT_EQ(child.Wait(), 2u);
    EXPECT_EQ(child.err,
              "kovrin-cli: repair interrupted: standard output was closed (broken pipe); journal " + journal + "\r\n");
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    EXPECT_LT(cut.size(), site.Size());
    const std::vector<std::string> lines = Lines(child.out);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(read));
    for (const std::string& line : lines) {
      EXPECT_EQ(cut.count(Json::parse(line).at("path").at("text").get<std::string>()), 1u) << line;
    }
    ExpectWholeJournal(journal, cut.size());
    UndoAll(journal, site);
    if (HasFailure()) return;
  }
}

TEST(CliInterrupt, CtrlBreakFinishesTheCutsTakenReportsThemAndClosesTheJournal) {
  // The event goes to the processes of a console: the test needs one to share.
  if (::GetConsoleWindow() == nullptr && !::AllocConsole() && ::GetLastError() != ERROR_ACCESS_DENIED) {
    GTEST_SKIP() << "no console to send Ctrl+Break through (AllocConsole failed: " << ::GetLastError() << ")";
  }
  TempDir dir, work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  const ProgramRun whole = RunCli({"repair", "-j2", "-q", "--journal", work.File("whole.journal"), root});
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  const auto wholeSize = fs::file_size(work.File("whole.journal"));
  site.Restore();

  int interrupted = 0;
  for (int round = 0; round < 3; ++round) {
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("b")).append(".journal");
    // A group of its own, so that the event reaches the child and not this test.
    Child child({"repair", "--json", "-j2", "--journal", journal, root}, CREATE_NEW_PROCESS_GROUP);
    ASSERT_TRUE(child.Started());
    std::thread reader([&] { child.ReadAllOut(); });
    const bool running = WaitForGrowth(journal, wholeSize * (round + 1) / 5, child);
    const bool sent = running && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.Id()) != 0;
    const DWORD sendError = ::GetLastError();
    reader.join();
    const DWORD code = child.Wait();
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    const std::vector<std::string> lines = Lines(child.out);
    ASSERT_FALSE(lines.empty()) << child.err;
    const Json summary = Json::parse(lines.back());
    EXPECT_EQ(RepairedInReport(lines), cut);
    if (summary.at("interrupted") == true) {
      ++interrupted;
      EXPECT_EQ(code, 2u);
      EXPECT_EQ(summary.at("interrupted_by"), "Ctrl+Break");
      EXPECT_EQ(child.err, "kovrin-cli: repair interrupted: Ctrl+Break; journal " + journal + "\r\n");
    } else {
      EXPECT_EQ(code, 0u) << child.err;
      EXPECT_EQ(cut.size(), site.Size()) << (sent ? "sent" : "not sent, error ") << sendError;
    }
    ExpectWholeJournal(journal, cut.size());
    UndoAll(journal, site);
    if (HasFailure()) return;
    if (running && interrupted == 0) {
      // Sent while the run went on, and nothing came of it.
      GTEST_SKIP() << "Ctrl+Break did not reach the program (GenerateConsoleCtrlEvent "
                   << (sent ? "succeeded" : "failed with error " + std::to_string(sendError)) << ")";
    }
  }
}

}  // namespace
}  // namespace kovrin::test
