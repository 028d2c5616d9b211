// What kovrin-cli says when something cannot be done: each message names what went
// wrong and, where the user can act, what to do; the exit code is 2.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "platform/error.h"
#include "platform/error_text.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

// Argument errors: one line that names the fault and the way out, then the usage.
TEST(CliErrors, ArgumentErrorsSayWhatToDo) {
  TempDir dir;
  const std::string site = dir.Path().string();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> words;  // in the first line
  } cases[] = {
      {{"bogus"}, {"unknown command: bogus"}},
      {{"repair", "--dry-run", site}, {"repair has no --dry-run", "'kovrin-cli scan'", "--show-cut"}},
      {{"repair", "--windows-dir", site, site}, {"--windows-dir", "add --system", "leave --windows-dir out"}},
      {{"scan", "--jobs", "0", site}, {"--jobs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    const ProgramRun run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_GE(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0].rfind("kovrin-cli: ", 0), 0u) << lines[0];
    for (const std::string& words : c.words) EXPECT_NE(lines[0].find(words), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Usage: kovrin-cli", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("--help"), std::string::npos) << lines[2];
  }
  // Nothing was touched: no journal of a repair that did not run.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// A page that cannot be read or cut: its own reason, in the system's words, each
// reason its own; the Windows code in error.code for scripts, the system's own number
// beside it where there is one.
struct PageErrorCase {
  std::string name;
  // Makes the case in dir; returns the arguments after the command's.
  std::function<std::vector<std::string>(TempDir& dir)> make;
  std::string command;               // scan or repair
  std::vector<std::string> wrapper;  // runs kovrin-cli under it (another user, another mount)
  platform::ErrorCode code;
  int osError;          // 0: no errno in the report
  std::string message;  // the end of error.message
};

#ifndef _WIN32
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

// A private mount namespace in which a copy of the folder is mounted read-only; exit
// code 77 when this machine does not allow it.
std::vector<std::string> ReadOnlyMount(const std::string& source, const std::string& target) {
  return {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
          "mount --bind '" + source + "' '" + target + "' && mount -o remount,bind,ro '" + target +
              "' || exit 77; exec \"$0\" \"$@\""};
}
#endif

std::vector<PageErrorCase> PageErrorCases() {
  std::vector<PageErrorCase> cases;
#ifdef _WIN32
  cases.push_back({"a page that is not there",
                   [](TempDir& dir) { return std::vector<std::string>{dir.File("gone.html")}; },
                   "scan",
                   {},
                   platform::kFileNotFound,
                   0,
                   platform::SystemErrorText(platform::kFileNotFound)});
#else
  cases.push_back({"a page that is not there",
                   [](TempDir& dir) { return std::vector<std::string>{dir.File("gone.html")}; },
                   "scan",
                   {},
                   platform::kFileNotFound,
                   ENOENT,
                   "ENOENT: No such file or directory"});
  cases.push_back({"a file where a folder should be",
                   [](TempDir& dir) {
                     dir.Write("file.html", "x");
                     return std::vector<std::string>{dir.File("file.html/page.html")};
                   },
                   "scan",
                   {},
                   platform::kPathNotFound,
                   ENOTDIR,
                   "ENOTDIR: Not a directory"});
  cases.push_back({"a path past PATH_MAX, not \"cannot find the file\"",
                   [](TempDir& dir) {
                     std::string deep = dir.Path().string();
                     while (deep.size() < 5000) deep += "/" + std::string(200, 'd');
                     return std::vector<std::string>{deep + "/page.html"};
                   },
                   "scan",
                   {},
                   platform::kFilenameTooLong,
                   ENAMETOOLONG,
                   "ENAMETOOLONG: File name too long"});
  cases.push_back({"a folder without search permission, not \"cannot find the file\"",
                   [](TempDir& dir) {
                     dir.Write("locked/page.html", InfectedPage());
                     fs::permissions(dir.Path() / "locked", fs::perms::owner_all | fs::perms::others_read);
                     return std::vector<std::string>{dir.Path().string()};
                   },
                   "scan", kAsNobody, platform::kAccessDenied, EACCES, "EACCES: Permission denied"});
  cases.push_back({"a read-only file system, not \"Access is denied\"",
                   [](TempDir& dir) {
                     dir.Write("source/page.html", InfectedPage());
                     fs::create_directory(dir.Path() / "mounted");
                     return std::vector<std::string>{"--no-journal", dir.File("mounted")};
                   },
                   "repair",
                   {},  // set below: it needs the case's folder
                   platform::kWriteProtect,
                   EROFS,
                   "cannot be opened for writing: EROFS: Read-only file system"});
  cases.push_back({"a read-only page",
                   [](TempDir& dir) {
                     const std::string page = dir.Write("page.html", InfectedPage());
                     MakeReadOnly(page);
                     return std::vector<std::string>{"--no-journal", page};
                   },
                   "repair",
                   {},
                   platform::kAccessDenied,
                   0,
                   "cannot be opened for writing: read-only: nobody has write permission"});
#endif
  return cases;
}

TEST(CliErrors, PageErrorsGiveTheirOwnReason) {
  for (const PageErrorCase& c : PageErrorCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<std::string> paths = c.make(dir);
    std::vector<std::string> wrapper = c.wrapper;
#ifndef _WIN32
    if (c.code == platform::kWriteProtect) wrapper = ReadOnlyMount(dir.File("source"), dir.File("mounted"));
#endif
    for (const bool json : {true, false}) {
      std::vector<std::string> args = wrapper;
      args.push_back(wrapper.empty() ? CliPath() : CliPathForOthers());
      args.push_back(c.command);
      if (json) args.push_back("--json");
      args.insert(args.end(), paths.begin(), paths.end());
      const ProgramRun run = RunProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
      if (run.exitCode == 77) GTEST_SKIP() << "this machine allows no read-only bind mount: " << run.err;
      EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
      if (json) {
        const std::vector<Json> objects = JsonLines(run);
        ASSERT_EQ(objects.size(), 2u) << run.out;
        const Json& error = objects[0].at("error");
        EXPECT_EQ(error.at("code"), c.code.Code());
        if (c.osError != 0) {
          EXPECT_EQ(error.at("errno"), c.osError);
        } else {
          EXPECT_FALSE(error.contains("errno"));
        }
        // A PATH that is not taken up adds what to do after the reason.
        const std::string message = error.at("message");
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      } else {
        // The page's line names it and ends in the same words; on Windows after the
        // code, which is the system's own there.
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[0].rfind("error ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
#ifdef _WIN32
        EXPECT_NE(lines[0].find("error " + std::to_string(c.code) + ": "), std::string::npos) << lines[0];
#else
        EXPECT_EQ(lines[0].find("error " + std::to_string(c.code) + ":"), std::string::npos) << lines[0];
#endif
      }
    }
  }
}

}  // namespace
}  // namespace kovrin::test
