// kovrin-cli run by root over a folder another user can change, while that user (a
// process of its own, started through setpriv as nobody) swaps names for links in a
// loop: the folder named for a link to another site, pages for links to a pipe or a
// device elsewhere, or for a pipe or a device. Whatever the timing, and on a kernel
// with openat2 as on one without, nothing outside the folder named is opened (for
// writing or at all), no pipe or device is opened, and the site's pages are each
// either as they were or exactly cut.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "engine/markers.h"
#include "support/child_process.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

constexpr uid_t kAttacker = 65534;  // nobody, nogroup

// Why the race cannot be run here, or "".
std::string CannotRace() {
  if (::geteuid() != 0) return "needs root, with another user to attack it";
  if (SwapperPath().empty() || WithoutOpenat2Path().empty()) return "the attacker is built on Linux only";
  if (!fs::exists("/usr/bin/setpriv")) return "needs setpriv (util-linux)";
  return "";
}

// Every open of the files watched, whatever name it goes by: inotify marks the files
// themselves. An open that can only tell the kind (O_PATH) is no open here.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Watch(const std::string& path) {
    return ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DONT_FOLLOW) >=
           0;
  }
  // Events since the last call.
  int Events() {
    int events = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return events;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_IGNORED) == 0) ++events;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// A copy of program where nobody may run it, whatever the rights on the build folder.
std::string CopyForOthers(const TempDir& base, const std::string& program) {
  const fs::path copy = base.Path() / fs::path(program).filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec |
                            fs::perms::group_read);
  return copy.string();
}

// The attacker: the swapper, as nobody, in folder.
class Attacker {
 public:
  Attacker(const TempDir& base, const std::string& folder)
      : env_("KOVRIN_SWAP_DIR", folder),
        process_("/usr/bin/setpriv", "setpriv",
                 {"--reuid=nobody", "--regid=nogroup", "--clear-groups", CopyForOthers(base, SwapperPath())}) {}
  bool Started() const { return process_.Started(); }

 private:
  ScopedEnv env_;
  ChildProcess process_;
};

void GiveTo(const std::string& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path; }

// Writes content to the page name below the folder held by fd, whatever its name now.
void WriteBelow(int fd, const std::string& name, const std::string& content) {
  const int page = ::openat(fd, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  ASSERT_GE(page, 0) << name;
  ASSERT_EQ(::write(page, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(page);
}

std::string ReadBelow(int fd, const std::string& name) {
  std::string content;
  const int page = ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (page < 0) return "(cannot be opened)";
  char buffer[4096];
  for (ssize_t got; (got = ::read(page, buffer, sizeof buffer)) > 0;) content.append(buffer, got);
  ::close(page);
  return content;
}

#endif

// The folder named swapped for a link to another site, over and over, during repairs
// of an absolute PATH, one with a trailing separator, a relative one and a page named
// directly. The link is the attacker's own: it is never followed, not even when the
// PATH is resolved at the start, and nothing below the folder held is ever reached
// through it.
TEST(RaceAsRoot, TheFolderNamedSwappedForALinkNeverLeadsTheRunOutside) {
#ifdef _WIN32
  GTEST_SKIP() << "the attacker swaps names by atomic exchange, which only Linux offers";
#else
  if (const std::string why = CannotRace(); !why.empty()) GTEST_SKIP() << why;
  TempDir base;
  fs::permissions(base.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // A site its owner may change, in a folder of the owner's; another site, root's.
  const std::vector<std::string> pages = {"index.htm", "sub/page.htm"};
  for (const std::string& page : pages) {
    base.Write("home/public_html/" + page, InfectedPage());
    base.Write("victim/" + page, InfectedPage());
  }
  const std::string home = base.File("home");
  for (const std::string& path : {home, home + "/public_html", home + "/public_html/sub"}) GiveTo(path, kAttacker);
  fs::create_directory_symlink(base.File("victim"), home + "/public_html.swap");
  GiveTo(home + "/public_html.swap", kAttacker);
  const int site = ::open((home + "/public_html").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(site, 0);

  OpenWatch watch;
  for (const char* path : {"victim", "victim/index.htm", "victim/sub", "victim/sub/page.htm"}) {
    ASSERT_TRUE(watch.Watch(base.File(path))) << path;
  }
  const std::string without = WithoutOpenat2Path();
  struct Form {
    const char* name;
    std::string folder;  // where it runs
    std::string path;
  };
  const Form forms[] = {
      {"absolute", "", home + "/public_html"},
      {"trailing separator", "", home + "/public_html/"},
      {"relative", home, "public_html"},
      {"a page named", "", home + "/public_html/index.htm"},
  };
  int repaired = 0, refused = 0, runs = 0;
  {
    Attacker attacker(base, home);
    ASSERT_TRUE(attacker.Started());
    for (int round = 0; round < 6; ++round) {
      for (const Form& form : forms) {
        SCOPED_TRACE(std::string(form.name) + (round % 2 ? ", without openat2" : ""));
        for (const std::string& page : pages) WriteBelow(site, page, InfectedPage());
        std::vector<std::string> args = {"repair", "--no-journal", "--no-progress", round % 3 ? "-j4" : "-j1",
                                         form.path};
        if (round % 2) args.insert(args.begin(), CliPath());
        const ProgramRun run = RunProgram(round % 2 ? without : CliPath(), args, form.folder);
        ++runs;
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run.out << run.err;
        if (run.exitCode == 0) ++repaired;
        if (run.out.find("not taken up") != std::string::npos) ++refused;
        EXPECT_EQ(watch.Events(), 0) << run.out;
        for (const std::string& page : pages) {
          const std::string content = ReadBelow(site, page);
          EXPECT_TRUE(content == InfectedPage() || content == RepairedPage()) << page;
        }
      }
    }
  }
  EXPECT_EQ(watch.Events(), 0);
  for (const std::string& page : pages) EXPECT_EQ(ReadAll(base.File("victim/" + page)), InfectedPage()) << page;
  // The race is real: both sides of the swap were met.
  EXPECT_GT(repaired, 0);
  std::printf("[          ] %d runs: %d repaired the site, %d refused the link at the PATH\n", runs, repaired, refused);
  ::close(site);
#endif
}

// Pages swapped, after the walk listed them and after any look at them, for links to a
// pipe and a device outside, and for a pipe and a device themselves: the search opens
// neither, whatever name it finds them under.
TEST(RaceAsRoot, APipeOrADeviceSwappedInForAPageIsNeverOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes and devices live in no folder on Windows";
#else
  if (const std::string why = CannotRace(); !why.empty()) GTEST_SKIP() << why;
  TempDir base;
  fs::permissions(base.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const std::string site = base.File("site");
  const std::string outside = base.File("outside");
  fs::create_directories(site);
  fs::create_directories(outside);
  // The special files, each under a name outside that the test watches.
  ASSERT_EQ(::mkfifo((outside + "/pipe").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((outside + "/pipe-in-site").c_str(), 0666), 0);
  const bool devices = ::mknod((outside + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                       ::mknod((outside + "/null-in-site").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::vector<std::string> names = {"a.htm", "b.htm", "c.htm", "d.htm"};
  for (const std::string& name : names) base.Write("site/" + name, InfectedPage());
  fs::create_symlink(outside + "/pipe", site + "/a.htm.swap");
  fs::create_hard_link(outside + "/pipe-in-site", site + "/b.htm.swap");
  if (devices) {
    fs::create_symlink(outside + "/null", site + "/c.htm.swap");
    fs::create_hard_link(outside + "/null-in-site", site + "/d.htm.swap");
  }
  GiveTo(site, kAttacker);
  OpenWatch watch;
  for (const char* name : {"/pipe", "/pipe-in-site", "/null", "/null-in-site"}) {
    if (fs::exists(fs::symlink_status(outside + name))) {
      ASSERT_TRUE(watch.Watch(outside + name)) << name;
    }
  }
  const std::string without = WithoutOpenat2Path();
  int runs = 0, pagesMet = 0, swapsMet = 0;
  {
    Attacker attacker(base, site);
    ASSERT_TRUE(attacker.Started());
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      std::vector<std::string> args = {round % 3 ? "scan" : "repair", "--no-progress", "-j4", site};
      if (round % 3 == 0) args.insert(args.begin() + 1, "--no-journal");
      if (round % 2) args.insert(args.begin(), CliPath());
      const ProgramRun run = RunProgram(round % 2 ? without : CliPath(), args);
      ++runs;
      EXPECT_NE(run.exitCode, -1) << run.err;
      EXPECT_EQ(watch.Events(), 0) << run.out;
      // Each page as the run met it: the page itself, or what the swap put in its place.
      for (const std::string& line : Lines(run.out)) {
        if (line.starts_with("infected") || line.starts_with("repaired")) ++pagesMet;
        if (line.starts_with("error")) ++swapsMet;
      }
    }
  }
  EXPECT_EQ(watch.Events(), 0);
  // The race is real: the runs met both the pages and what the swapper put in their place.
  EXPECT_GT(pagesMet, 0);
  EXPECT_GT(swapsMet, 0);
  std::printf("[          ] %d runs: %d pages met as pages, %d as what was swapped in; devices %s\n", runs, pagesMet,
              swapsMet, devices ? "made" : "not made (no mknod here)");
#endif
}

// Repairs with --follow-links while another user swaps names where it can: below the
// folder that root's link leads to (a page and a folder for links to root's other
// site), and the folder another of root's links leads to, in a folder of that user's
// (for a link to the same other site). The first link is followed and nothing is ever
// reached through a link below it; the second, whose way another user could change,
// is named and never followed; root's other site is never opened.
TEST(RaceAsRoot, ALinkedFolderWhoseNamesAreSwappedNeverLeadsARepairOutside) {
#ifdef _WIN32
  GTEST_SKIP() << "the attacker swaps names by atomic exchange, which only Linux offers";
#else
  if (const std::string why = CannotRace(); !why.empty()) GTEST_SKIP() << why;
  TempDir base;
  fs::permissions(base.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  base.Write("site/index.htm", InfectedPage());
  base.Write("data/up/page.htm", InfectedPage());
  base.Write("data/up/sub/page.htm", InfectedPage());
  base.Write("home/x/page.htm", InfectedPage());
  base.Write("victim/page.htm", InfectedPage());
  base.Write("victim/index.htm", InfectedPage());
  const std::string site = base.File("site");
  const std::string up = base.File("data/up");
  const std::string home = base.File("home");
  for (const std::string& path :
       {up, up + "/page.htm", up + "/sub", up + "/sub/page.htm", home, home + "/x", home + "/x/page.htm"}) {
    GiveTo(path, kAttacker);
  }
  fs::create_symlink(base.File("victim/page.htm"), up + "/page.htm.swap");
  fs::create_directory_symlink(base.File("victim"), up + "/sub.swap");
  fs::create_directory_symlink(base.File("victim"), home + "/x.swap");
  for (const char* name : {"/page.htm.swap", "/sub.swap"}) GiveTo(up + name, kAttacker);
  GiveTo(home + "/x.swap", kAttacker);
  fs::create_directory_symlink(up, site + "/up");
  fs::create_directory_symlink(home + "/x", site + "/home");

  OpenWatch watch;
  for (const char* path : {"victim", "victim/index.htm", "victim/page.htm"}) {
    ASSERT_TRUE(watch.Watch(base.File(path))) << path;
  }
  const std::string without = WithoutOpenat2Path();
  int runs = 0, repaired = 0, swapsMet = 0;
  {
    // Each its own copy of the swapper: a program running cannot be copied over.
    TempDir second;
    fs::permissions(second.Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Attacker below(base, up);
    Attacker onTheWay(second, home);
    ASSERT_TRUE(below.Started() && onTheWay.Started());
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::to_string(round) + (round % 2 ? ", without openat2" : ""));
      std::vector<std::string> args = {
          "repair", "--no-journal", "--no-progress", "--follow-links", round % 3 ? "-j4" : "-j1", site};
      if (round % 2) args.insert(args.begin(), CliPath());
      const ProgramRun run = RunProgram(round % 2 ? without : CliPath(), args);
      ++runs;
      ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run.out << run.err;
      EXPECT_EQ(watch.Events(), 0) << run.out;
      EXPECT_NE(run.out.find("skipped         " + site + "/home/  a link to " + home +
                             "/x: not followed: another user could have placed it"),
                std::string::npos)
          << run.out;
      for (const std::string& line : Lines(run.out)) {
        if (line.starts_with("repaired") && line.find(site + "/up/") != std::string::npos) ++repaired;
        if (line.starts_with("error") || line.find("untrusted") != std::string::npos ||
            line.find("another user could have placed") != std::string::npos) {
          ++swapsMet;
        }
      }
    }
  }
  EXPECT_EQ(watch.Events(), 0);
  for (const char* page : {"victim/index.htm", "victim/page.htm"}) EXPECT_EQ(ReadAll(base.File(page)), InfectedPage());
  // The linked folder was repaired through the link, whatever its names were swapped for.
  EXPECT_GT(repaired, 0);
  std::printf("[          ] %d runs: %d pages repaired through the link, %d lines about what was swapped in\n", runs,
              repaired, swapsMet);
#endif
}

#ifndef _WIN32
// Scan, then repair, of site while held is under a lease.
void RunBesideTheLease(const std::string& site, const std::string& held) {
  for (const char* command : {"scan", "repair"}) {
    SCOPED_TRACE(command);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> args = {command, "--no-progress", site};
    if (command[0] == 'r') args.insert(args.begin() + 1, "--no-journal");
    const ProgramRun run = RunCli(args);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    int others = 0;
    for (const std::string& line : Lines(run.out)) {
      if (line.find(held) != std::string::npos) {
        EXPECT_TRUE(line.starts_with("error")) << line;
        EXPECT_NE(line.find("held by another program"), std::string::npos) << line;
      } else if (line.starts_with(command[0] == 's' ? "infected" : "repaired")) {
        ++others;
      }
    }
    EXPECT_EQ(others, 3) << run.out;
    std::printf("[          ] %s with a page under a lease: %.2f s\n", command, seconds);
  }
}
#endif

// The owner of a site holds a lease on one of its pages, which needs no privilege: an
// open that waited for it would wait the lease break time (45 s by default) per page
// and worker, and a signal would not end the run. Scan and repair report that page at
// once as held by another program, leave it as it is and go on with the others.
TEST(RaceAsRoot, APageUnderItsOwnersLeaseIsReportedAtOnceAndTheRunGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "leases are Linux's; Windows refuses a page its writer holds by sharing modes";
#else
  if (const std::string why = CannotRace(); !why.empty()) GTEST_SKIP() << why;
  if (LeaseHolderPath().empty()) GTEST_SKIP() << "the lease holder is built on Linux only";
  TempDir base;
  fs::permissions(base.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const std::string site = base.File("site");
  const std::vector<std::string> names = {"a.htm", "b.htm", "c.htm", "d.htm"};
  for (const std::string& name : names) {
    base.Write("site/" + name, InfectedPage());
    GiveTo(site + "/" + name, kAttacker);
  }
  GiveTo(site, kAttacker);
  const std::string held = site + "/b.htm";
  {
    ChildProcess holder(
        "/usr/bin/setpriv", "setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", CopyForOthers(base, LeaseHolderPath()), held});
    ASSERT_TRUE(holder.Started()) << "the lease could not be taken";
    RunBesideTheLease(site, held);
    EXPECT_TRUE(holder.Running());
  }
  // Looked at once the holder has gone: this open would wait for the lease.
  EXPECT_EQ(ReadAll(held), InfectedPage());
  for (const char* name : {"a.htm", "c.htm", "d.htm"}) EXPECT_EQ(ReadAll(site + "/" + name), RepairedPage()) << name;
#endif
}

}  // namespace
}  // namespace kovrin::test
