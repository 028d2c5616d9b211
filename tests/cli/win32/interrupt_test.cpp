// A repair stopped from outside on Windows: a reader that closes the pipe, Ctrl+Break,
// Ctrl+C and the console's close, and a second Ctrl+C. Every page is as it was or exactly cut, the report lists
// every page cut, the journal is whole, the summary says the run was interrupted, and
// the exit code is 2.

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// Where kernelbase's CtrlRoutine lies in the child: the thread the console starts in a
// process for an event runs it, and it calls the handlers the program set. nullptr
// when it cannot be found (the child has ended).
LPTHREAD_START_ROUTINE CtrlRoutineOf(const Child& child) {
  const HMODULE own = ::GetModuleHandleA("kernelbase.dll");
  const auto routine = own == nullptr ? nullptr : reinterpret_cast<const char*>(::GetProcAddress(own, "CtrlRoutine"));
  if (routine == nullptr) return nullptr;
  // The same offset in the child's copy of the library.
  const HANDLE modules = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.Id());
  if (modules == INVALID_HANDLE_VALUE) return nullptr;
  const char* base = nullptr;
  MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  for (BOOL more = ::Module32First(modules, &module); more; more = ::Module32Next(modules, &module)) {
    if (::lstrcmpiA(module.szModule, "kernelbase.dll") == 0) base = reinterpret_cast<const char*>(module.modBaseAddr);
  }
  ::CloseHandle(modules);
  if (base == nullptr) return nullptr;
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(
      const_cast<char*>(base + (routine - reinterpret_cast<const char*>(own))));
}

// Hands the child the events as the console does, one thread each, all started before
// any is waited for (two Ctrl+C in quick succession); false when that could not be done
// (the child ended).
bool DeliverByCtrlRoutine(const Child& child, const std::vector<DWORD>& events) {
  const LPTHREAD_START_ROUTINE start = CtrlRoutineOf(child);
  const HANDLE process = start == nullptr ? nullptr : ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, child.Id());
  if (process == nullptr) return false;
  std::vector<HANDLE> threads;
  for (const DWORD event : events) {
    const HANDLE thread =
        ::CreateRemoteThread(process, nullptr, 0, start, reinterpret_cast<void*>(std::uintptr_t{event}), 0, nullptr);
    if (thread == nullptr) break;
    threads.push_back(thread);
  }
  for (const HANDLE thread : threads) {
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
  }
  ::CloseHandle(process);
  return threads.size() == events.size();
}

// Sends the events to the child: Ctrl+Break through the console, to the child's group,
// where the system can; else as the console would. Says how, for the test's record.
std::string SendConsoleEvents(const Child& child, const std::vector<DWORD>& events) {
  std::string how = "a thread at CtrlRoutine";
  if (events == std::vector<DWORD>{CTRL_BREAK_EVENT}) {
    if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.Id())) return "GenerateConsoleCtrlEvent";
    how += " (GenerateConsoleCtrlEvent: error " + std::to_string(::GetLastError()) + ")";
  }
  if (!DeliverByCtrlRoutine(child, events)) {
    EXPECT_TRUE(child.Ended()) << "the event did not reach the program";
  }
  return how;
}

TEST(CliInterrupt, AConsoleEventFinishesTheCutsTakenReportsThemAndClosesTheJournal) {
  TempDir dir, work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  const ProgramRun whole = RunCli({"repair", "-j2", "-q", "--journal", work.File("whole.journal"), root});
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  const auto wholeSize = fs::file_size(work.File("whole.journal"));
  site.Restore();

  const struct {
    DWORD event;
    const char* name;
  } events[] = {{CTRL_BREAK_EVENT, "Ctrl+Break"}, {CTRL_C_EVENT, "Ctrl+C"}, {CTRL_CLOSE_EVENT, "the console's close"}};
  int midway = 0;
  for (int round = 0; round < 3; ++round) {
    const auto& stop = events[round];
    std::string journal = std::to_string(round);
    journal.insert(0, work.File("e")).append(".journal");
    SCOPED_TRACE(stop.name);
    // A group of its own, so that a console event reaches the child and not this test.
    Child child({"repair", "--json", "-j2", "--journal", journal, root},
                CREATE_NO_WINDOW | (stop.event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0));
    ASSERT_TRUE(child.Started());
    std::thread reader([&] { child.ReadAllOut(); });
    if (WaitForGrowth(journal, wholeSize * (round + 1) / 5, child)) {
      RecordProperty(std::string("delivery of ") + stop.name, SendConsoleEvents(child, {stop.event}));
    }
    reader.join();
    const DWORD code = child.Wait();
    const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
    const std::vector<std::string> lines = Lines(child.out);
    ASSERT_FALSE(lines.empty()) << child.err;
    const Json summary = Json::parse(lines.back());
    EXPECT_EQ(RepairedInReport(lines), cut);
    if (summary.at("interrupted") == true) {
      EXPECT_EQ(code, 2u);
      EXPECT_EQ(summary.at("interrupted_by"), stop.name);
      EXPECT_EQ(child.err,
                "kovrin-cli: repair interrupted: " + std::string(stop.name) + "; journal " + journal + "\r\n");
      midway += !cut.empty() && cut.size() < site.Size();
    } else {
      // The run ended before the event came.
      EXPECT_EQ(code, 0u) << child.err;
      EXPECT_EQ(cut.size(), site.Size());
    }
    ExpectWholeJournal(journal, cut.size());
    UndoAll(journal, site);
    if (HasFailure()) return;
  }
  EXPECT_GE(midway, 2);
}

TEST(CliInterrupt, ASecondCtrlCEndsAtOnceAndTheJournalStaysReadable) {
  TempDir dir, work;
  const InterruptSite site(dir, kPages);
  const std::string root = dir.Path().string();
  const std::string journal = work.File("c.journal");
  Child child({"repair", "--json", "-j2", "--journal", journal, root}, CREATE_NO_WINDOW);
  ASSERT_TRUE(child.Started());
  std::thread reader([&] { child.ReadAllOut(); });
  if (WaitForGrowth(journal, 20000, child)) {
    SendConsoleEvents(child, {CTRL_C_EVENT, CTRL_C_EVENT});
  }
  reader.join();
  const DWORD code = child.Wait();
  // Ended at once, or had finished its stop before the second came.
  EXPECT_TRUE(code == STATUS_CONTROL_C_EXIT || code == 2u) << code;
  RecordProperty("exit code", std::to_string(code));
  const std::set<std::string> cut = site.CheckEachAsItWasOrCut();
  // Readable up to its last whole record, which covers every page cut.
  const ProgramRun undo = RunCli({"undo", "--json", journal});
  const std::vector<std::string> lines = Lines(undo.out);
  ASSERT_FALSE(lines.empty()) << undo.err;
  const Json summary = Json::parse(lines.back());
  EXPECT_EQ(summary.at("restored"), cut.size()) << lines.back();
  EXPECT_EQ(summary.at("errors"), 0);
  site.ExpectAsItWas();
}

}  // namespace
}  // namespace kovrin::test
