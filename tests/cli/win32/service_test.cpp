// kovrin-cli service under Wine's service manager: installed, started and stopped as
// Windows starts and stops services, the watch it runs repairs a page written into
// the site and ends whole on the stop; the administrator's undo finds its journal;
// removed, it leaves neither service nor event source. The service is the machine's
// one kovrin-watch: the tests here take it in turn and leave it removed. Waits poll
// within generous bounds and judge by what the service did, never by how long it took.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kService[] = L"kovrin-watch";
constexpr wchar_t kSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KOVRIN";

bool WaitUntil(const std::function<bool()>& done, int seconds = 120) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

fs::path ServiceFolder() {
  wchar_t base[MAX_PATH] = L"";
  ::GetEnvironmentVariableW(L"ProgramData", base, MAX_PATH);
  return fs::path(base) / "KOVRIN" / "service";
}

// The service's state as the service manager tells it; 0 when it is not installed.
DWORD State() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  SC_HANDLE service = ::OpenServiceW(manager, kService, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  const bool known = service != nullptr && ::QueryServiceStatus(service, &status);
  if (service != nullptr) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return known ? status.dwCurrentState : 0;
}

// Asks the service manager, as sc start and sc stop do; 0, or the error it gave.
DWORD Control(bool start) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return ::GetLastError();
  SC_HANDLE service = ::OpenServiceW(manager, kService, SERVICE_START | SERVICE_STOP);
  SERVICE_STATUS status{};
  DWORD error = 0;
  if (service == nullptr ||
      !(start ? ::StartServiceW(service, 0, nullptr) : ::ControlService(service, SERVICE_CONTROL_STOP, &status))) {
    error = ::GetLastError();
  }
  if (service != nullptr) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return error;
}

// Started through the service manager, and running: a start that a busy machine let
// time out is tried again, a few times. "" when it runs, else what went wrong.
std::string Start() {
  DWORD error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    error = Control(true);
    WaitUntil([] { return State() == SERVICE_RUNNING || State() == SERVICE_STOPPED; });
    if (State() == SERVICE_RUNNING) return "";
  }
  return "the service did not start; StartService's error: " + std::to_string(error);
}

std::wstring RegistryText(const wchar_t* name) {
  wchar_t value[1024] = L"";
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSourceKey, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     value, &size) != ERROR_SUCCESS) {
    return L"";
  }
  return value;
}

bool SourceRegistered() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

// A message of the table in file, as Event Viewer formats it with one string.
std::string Message(const std::wstring& file, DWORD id) {
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return "";
  const DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>("THE LINE")};
  char text[1024] = "";
  const DWORD size = ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0x409,
                                      text, sizeof text, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts)));
  ::FreeLibrary(module);
  return std::string(text, size);
}

class Service : public ::testing::Test {
 protected:
  // A service an earlier run left behind goes first: the tests need the machine's one.
  void SetUp() override {
    if (State() != 0) RunCli({"service", "remove"});
    ASSERT_EQ(State(), 0u) << "a service kovrin-watch is installed and cannot be removed";
    std::error_code ignored;
    fs::remove_all(ServiceFolder(), ignored);
  }
  void TearDown() override {
    if (State() != 0) RunCli({"service", "remove"});
    std::error_code ignored;
    fs::remove_all(ServiceFolder(), ignored);
  }
};

TEST_F(Service, RepairsWhatIsWrittenEndsWholeOnItsStopAndLeavesNothingWhenRemoved) {
  TempDir dir;
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);

  const ProgramRun install = RunCli({"service", "install", "--repair", "--exclude", "cache", site.string()});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  EXPECT_NE(install.out.find("installed"), std::string::npos) << install.out;
  const ProgramRun again = RunCli({"service", "install", "--repair", site.string()});
  EXPECT_EQ(again.exitCode, 2) << again.out;
  EXPECT_EQ(Lines(again.err).size(), 1u) << again.err;
  EXPECT_NE(again.err.find("installed already"), std::string::npos) << again.err;

  // Its options where the service manager shows them; stopped until started.
  const ProgramRun status = RunCli({"service", "status"});
  EXPECT_EQ(status.exitCode, 1) << status.out << status.err;
  EXPECT_NE(status.out.find("stopped"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("automatic"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("watch --service \"--repair\" "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(" \"--exclude\" \"cache\" "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(site.string()), std::string::npos) << status.out;

  // The event source, with the texts compiled into the program. (Wine's Event Log
  // keeps no events: what the service reports there cannot be read back.)
  const std::wstring messages = RegistryText(L"EventMessageFile");
  ASSERT_FALSE(messages.empty()) << "no event source KOVRIN";
  EXPECT_TRUE(fs::equivalent(fs::path(messages), fs::path(CliPath())));
  EXPECT_EQ(Message(messages, 0x4000000a), "A page was repaired: the worm's script was cut off.\r\nTHE LINE\r\n");
  EXPECT_EQ(Message(messages, 0x8000000b), "A page holds the worm and is left infected.\r\nTHE LINE\r\n");

  ASSERT_EQ(Start(), "");
  const fs::path log = ServiceFolder() / "watch.log";
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(log.string()).find("first walk done") != std::string::npos; }))
      << ReadAll(log.string());
  EXPECT_EQ(RunCli({"service", "status"}).exitCode, 0);

  const fs::path page = site / "index.html";
  {
    std::ofstream out(page, std::ios::binary);
    out << InfectedPage();
  }
  EXPECT_TRUE(WaitUntil([&] { return ReadAll(page.string()) == RepairedPage(); })) << ReadAll(log.string());

  EXPECT_EQ(Control(false), 0u);
  ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_STOPPED; })) << ReadAll(log.string());
  const std::vector<std::string> lines = Lines(ReadAll(log.string()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("watch (stopped: the service's stop): "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("1 repaired"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("0 errors"), std::string::npos) << lines.back();

  // The administrator finds the service's journals where service status says.
  const fs::path journals = ServiceFolder() / "journals";
  {
    const ScopedEnv serviceJournals("KOVRIN_JOURNAL_DIR", journals.string());
    const ProgramRun listed = RunCli({"journals"});
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("whole"), std::string::npos) << listed.out;  // with its closing record
    const ProgramRun undo = RunCli({"undo", "--last"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  }
  EXPECT_EQ(ReadAll(page.string()), InfectedPage());

  const ProgramRun removed = RunCli({"service", "remove"});
  EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_EQ(State(), 0u);
  EXPECT_FALSE(SourceRegistered());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"service", "remove"}, std::vector<std::string>{"service", "status"}}) {
    const ProgramRun gone = RunCli(args);
    EXPECT_EQ(gone.exitCode, 2) << args[1];
    EXPECT_EQ(Lines(gone.err).size(), 1u) << gone.err;
    EXPECT_NE(gone.err.find("not installed"), std::string::npos) << gone.err;
  }
}

TEST_F(Service, RemoveStopsARunningServiceWhole) {
  TempDir dir;
  ASSERT_EQ(RunCli({"service", "install", "--repair", dir.Path().string()}).exitCode, 0);
  ASSERT_EQ(Start(), "");
  const fs::path log = ServiceFolder() / "watch.log";
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(log.string()).find("first walk done") != std::string::npos; }));
  const ProgramRun removed = RunCli({"service", "remove"});
  EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_EQ(State(), 0u);
  const std::vector<std::string> lines = Lines(ReadAll(log.string()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("watch (stopped: the service's stop): "), std::string::npos) << lines.back();
}

// What installs nothing: a PATH that is no folder, the service manager's own start
// asked for from a console. (Wine runs every program as an administrator: an install
// without the rights cannot be shown here.)
TEST_F(Service, RefusesWhatItCannotInstallWithOneLine) {
  TempDir dir;
  const std::string page = dir.File("page.html");
  { std::ofstream out(page); }
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"service", "install", page}, "is not a folder"},
      {{"service", "install", (dir.Path() / "missing").string()}, "is not a folder"},
      {{"service", "install"}, "needs a PATH"},
      {{"watch", "--service", dir.Path().string()}, "only the service manager starts the watch so"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args.back();
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(State(), 0u);
  }
}

TEST(ServiceOnWindowsOnly, RightsEventsAndTheMachinesStart) {
  GTEST_SKIP() << "Wine cannot show these: it runs every program as an administrator (an install without the "
                  "rights is refused with exit 2, \"it takes an administrator\"); its Event Log keeps no events "
                  "(the start, findings, repairs, errors and stop the service reports); a delayed start after a "
                  "reboot";
}

}  // namespace
}  // namespace kovrin::test
