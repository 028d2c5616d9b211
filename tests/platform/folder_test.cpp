// The held folder: every open below it stays below it, follows no link, opens only
// regular files (a device or a pipe is never opened at all), and keeps reaching the
// folder that was held whatever happens to its name; its listing; the path syntax
// that splits a path into a folder to hold and the part below it.

#include "platform/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/page_cache.h"
#endif

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;

std::string Sep() { return std::string(1, PathSeparator()); }

// Reads what an open file holds.
std::string Contents(File& file) {
  std::string text(256, '\0');
  std::uint32_t got = 0;
  EXPECT_EQ(file.Read(text.data(), static_cast<std::uint32_t>(text.size()), got), kSuccess);
  text.resize(got);
  return text;
}

TEST(Folder, OpensOnlyRegularFilesBelowItAndNeverThroughALink) {
  test::TempDir dir;
  dir.Write("site/a/page.htm", "page");
  dir.Write("outside/page.htm", "outside");
  dir.Write("outside.htm", "outside");
  test::MakeReadOnly(dir.Write("site/locked.htm", "locked"));
  fs::create_directories(dir.Path() / "site" / "folder.htm");
  test::FolderLink folderLink(dir.Path() / "site" / "linked", dir.Path() / "outside");
  ASSERT_TRUE(folderLink.Made()) << folderLink.Why();
  const std::string sep = Sep();
  const struct {
    std::string relative;
    ErrorCode read;
    ErrorCode readWrite;
  } cases[] = {
      {"a" + sep + "page.htm", kSuccess, kSuccess},
      {"." + sep + "a" + sep + "page.htm", kSuccess, kSuccess},
      {"missing.htm", kFileNotFound, kFileNotFound},
      {"locked.htm", kSuccess, kAccessDenied},
      {"folder.htm", kDirectoryNotSupported, kDirectoryNotSupported},
      {".." + sep + "outside.htm", kBadPathname, kBadPathname},
      {"a" + sep + ".." + sep + ".." + sep + "outside.htm", kBadPathname, kBadPathname},
      {"linked" + sep + "page.htm", kStoppedOnSymlink, kStoppedOnSymlink},
  };
  Folder site;
  ASSERT_EQ(site.Open(dir.File("site")), kSuccess);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    File file;
    EXPECT_EQ(site.OpenRead(c.relative, file), c.read);
    EXPECT_EQ(file.IsOpen(), c.read == kSuccess);
    if (file.IsOpen()) {
      EXPECT_NE(Contents(file), "outside");
    }
    file.Close();
    EXPECT_EQ(site.OpenReadWrite(c.relative, file), c.readWrite);
    EXPECT_EQ(file.IsOpen(), c.readWrite == kSuccess);
  }
  // The folder itself may be reached through a link: naming it was the caller's choice.
  Folder viaLink;
  ASSERT_EQ(viaLink.Open(dir.File("site") + sep + "linked"), kSuccess);
  File outside;
  ASSERT_EQ(viaLink.OpenRead("page.htm", outside), kSuccess);
  EXPECT_EQ(Contents(outside), "outside");
  // A subfolder is held the same way.
  Folder below;
  EXPECT_EQ(site.OpenFolder("linked", below), kReparsePointEncountered);
  EXPECT_EQ(site.OpenFolder("missing", below), kPathNotFound);
  ASSERT_EQ(site.OpenFolder("a", below), kSuccess);
  File page;
  ASSERT_EQ(below.OpenRead("page.htm", page), kSuccess);
  EXPECT_EQ(Contents(page), "page");
}

TEST(Folder, ALinkToAFileIsNotOpenedAndNeitherIsAPipeOrADevice) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no file links for a Windows program, and pipes and devices live in no folder there";
#else
  test::TempDir dir;
  const std::string outside = dir.Write("outside.htm", "outside");
  fs::create_directories(dir.Path() / "site");
  fs::create_symlink(outside, dir.Path() / "site" / "link.htm");
  ASSERT_EQ(::mkfifo(dir.File("site/pipe.htm").c_str(), 0666), 0);
  // The null device's number, under another name: as root, the test can make one.
  const bool device = ::mknod(dir.File("site/null.htm").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  Folder site;
  ASSERT_EQ(site.Open(dir.File("site")), kSuccess);
  File file;
  EXPECT_EQ(site.OpenRead("link.htm", file), kReparsePointEncountered);
  EXPECT_EQ(site.OpenReadWrite("link.htm", file), kReparsePointEncountered);
  EXPECT_EQ(site.OpenRead("pipe.htm", file), kCantAccessFile);
  EXPECT_EQ(site.OpenReadWrite("pipe.htm", file), kCantAccessFile);
  if (device) {
    EXPECT_EQ(site.OpenRead("null.htm", file), kCantAccessFile);
  }
  EXPECT_FALSE(file.IsOpen());
  // Not opened at all: a writer waiting for a reader of the pipe still waits.
  std::atomic<bool> writerOpened{false};
  std::thread writer([&] {
    const int fd = ::open(dir.File("site/pipe.htm").c_str(), O_WRONLY | O_CLOEXEC);
    writerOpened = true;
    if (fd >= 0) ::close(fd);
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(site.OpenRead("pipe.htm", file), kCantAccessFile);
    EXPECT_EQ(File().OpenRead(dir.File("site/pipe.htm")), kAccessDenied);  // by name, as the window opens
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(writerOpened);
  // Now a reader comes, and the writer goes on.
  const int reader = ::open(dir.File("site/pipe.htm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  ::close(reader);
  EXPECT_TRUE(writerOpened);
#endif
}

// The folder held stays the one reached, whatever is done to its name: renamed, and
// replaced by another folder or by a link to one.
TEST(Folder, OpensBelowStayWithTheFolderHeldWhenItsNameIsTaken) {
  test::TempDir dir;
  dir.Write("site/page.htm", "held");
  dir.Write("other/page.htm", "other");
  const std::string sep = Sep();
  Folder site;
  ASSERT_EQ(site.Open(dir.File("site"), true), kSuccess);
  std::error_code renamed;
  fs::rename(dir.Path() / "site", dir.Path() / "site.old", renamed);
#ifdef _WIN32
  // Pinned: nobody may rename it while it is held.
  EXPECT_TRUE(renamed);
#else
  ASSERT_FALSE(renamed) << renamed.message();
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link in its place" : "another folder in its place");
    fs::remove_all(dir.Path() / "site");
    if (link) {
      fs::create_directory_symlink(dir.Path() / "other", dir.Path() / "site");
    } else {
      fs::create_directories(dir.Path() / "site");
      dir.Write("site/page.htm", "impostor");
    }
    File file;
    ASSERT_EQ(site.OpenReadWrite("page.htm", file), kSuccess);
    EXPECT_EQ(Contents(file), "held");
    Folder again;
    ASSERT_EQ(site.OpenFolder("", again), kSuccess);
    FolderIdentity held, reheld;
    ASSERT_EQ(site.Identity(held), kSuccess);
    ASSERT_EQ(again.Identity(reheld), kSuccess);
    EXPECT_EQ(held, reheld);
  }
#endif
}

// A link on the way to the folder named is followed only where nobody but root or this
// user can have put it: another user could make the name lead anywhere the moment
// before it is named.
TEST(Folder, ALinkOnTheWayIsFollowedOnlyWhereNoOtherUserCouldHavePutIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the owners of links are POSIX's here";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
  constexpr uid_t kOther = 65534;  // nobody
  test::TempDir dir;
  dir.Write("target/page.htm", "target");
  const std::string target = dir.File("target");
  const struct {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    ErrorCode code;
  } cases[] = {
      {"root's link in root's folder", 0755, 0, 0, kSuccess},
      {"another user's link", 0755, 0, kOther, kUntrustedMountPoint},
      {"root's link in another user's folder", 0755, kOther, 0, kUntrustedMountPoint},
      {"root's link in a folder all may write", 0777, 0, 0, kUntrustedMountPoint},
      {"root's link in a sticky folder all may write", 01777, 0, 0, kSuccess},
      {"another user's link in a sticky folder", 01777, 0, kOther, kUntrustedMountPoint},
  };
  char n = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.File(std::string(1, n++));
    fs::create_directory(folder);
    const std::string link = folder + "/site";
    fs::create_directory_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::string again = folder + "/../" + fs::path(folder).filename().string() + "/./site";
    for (const std::string& path : {link, link + "/", again}) {
      Folder held;
      EXPECT_EQ(held.Open(path), c.code) << path;
    }
  }
  // A link below the folder named is never followed, whoever owns it.
  Folder held;
  ASSERT_EQ(held.Open(dir.Path().string()), kSuccess);
  Folder below;
  EXPECT_EQ(held.OpenFolder("a/site", below), kReparsePointEncountered);
  File page;
  EXPECT_EQ(held.OpenRead("a/site/page.htm", page), kStoppedOnSymlink);
#endif
}

// A link below a held folder, followed by OpenLinked: wherever it leads for reading;
// for writing only where nobody but root or this user could have placed it or could
// change a folder on the way to what it leads to.
TEST(Folder, OpenLinkedFollowsForWritingOnlyWhatNobodyElseCouldHavePlaced) {
#ifdef _WIN32
  GTEST_SKIP() << "the owners of links are POSIX's here";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
  constexpr uid_t kOther = 65534;  // nobody
  test::TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  dir.Write("target/page.htm", "target");
  dir.Write("ways/open/inner/page.htm", "inner");
  dir.Write("ways/sticky/inner/page.htm", "inner");
  dir.Write("ways/theirs/inner/page.htm", "inner");
  ::chmod(dir.File("ways/open").c_str(), 0777);
  ::chmod(dir.File("ways/sticky").c_str(), 01777);
  ASSERT_EQ(::chown(dir.File("ways/theirs").c_str(), kOther, kOther), 0);
  fs::create_directory_symlink(dir.File("ways/open/inner"), dir.File("ways/to-open"));
  const struct {
    const char* name;
    std::string target;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    ErrorCode placed;  // what LinkTrust::Placed answers; Any follows every one
  } cases[] = {
      {"root's link in root's folder", dir.File("target"), 0755, 0, 0, kSuccess},
      {"a relative link", "../../target", 0755, 0, 0, kSuccess},
      {"another user's link", dir.File("target"), 0755, 0, kOther, kUntrustedMountPoint},
      {"root's link in another user's folder", dir.File("target"), 0755, kOther, 0, kUntrustedMountPoint},
      {"root's link in a folder all may write", dir.File("target"), 0777, 0, 0, kUntrustedMountPoint},
      {"root's link in a sticky folder", dir.File("target"), 01777, 0, 0, kSuccess},
      {"through a folder all may write", dir.File("ways/open/inner"), 0755, 0, 0, kUntrustedMountPoint},
      {"through a sticky folder", dir.File("ways/sticky/inner"), 0755, 0, 0, kSuccess},
      {"through another user's folder", dir.File("ways/theirs/inner"), 0755, 0, 0, kUntrustedMountPoint},
      {"through root's link to a folder all may write", dir.File("ways/to-open"), 0755, 0, 0, kUntrustedMountPoint},
  };
  Folder held;
  ASSERT_EQ(held.Open(dir.Path().string()), kSuccess);
  char n = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("links/") + n++;
    fs::create_directories(dir.File(folder));
    const std::string link = folder + "/site";
    fs::create_directory_symlink(c.target, dir.File(link));
    ASSERT_EQ(::lchown(dir.File(link).c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(::chown(dir.File(folder).c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(dir.File(folder).c_str(), c.folderMode), 0);
    for (const LinkTrust trust : {LinkTrust::Any, LinkTrust::Placed}) {
      Folder linked;
      const ErrorCode code = held.OpenLinked(link, trust, linked);
      EXPECT_EQ(code, trust == LinkTrust::Any ? kSuccess : c.placed) << (trust == LinkTrust::Any ? "any" : "placed");
      if (code != kSuccess) continue;
      File page;
      EXPECT_EQ(linked.OpenRead("page.htm", page), kSuccess);
    }
  }
  // A folder, not a link, at the name: refused, whatever the trust.
  Folder linked;
  EXPECT_EQ(held.OpenLinked("target", LinkTrust::Any, linked), kFileInvalid);
  EXPECT_EQ(held.OpenLinked("links/missing", LinkTrust::Placed, linked), kPathNotFound);
  // A link on the way to the link is not followed.
  EXPECT_NE(held.OpenLinked("ways/to-open/inner", LinkTrust::Any, linked), kSuccess);
#endif
}

TEST(Folder, IdentityTellsFoldersApart) {
  test::TempDir dir;
  fs::create_directories(dir.Path() / "a");
  fs::create_directories(dir.Path() / "b");
  Folder a, b, a2;
  ASSERT_EQ(a.Open(dir.File("a")), kSuccess);
  ASSERT_EQ(b.Open(dir.File("b")), kSuccess);
  ASSERT_EQ(a2.Open(dir.File("a") + Sep()), kSuccess);
  FolderIdentity ia, ib, ia2;
  ASSERT_EQ(a.Identity(ia), kSuccess);
  ASSERT_EQ(b.Identity(ib), kSuccess);
  ASSERT_EQ(a2.Identity(ia2), kSuccess);
  EXPECT_EQ(ia, ia2);
  EXPECT_NE(ia, ib);
  Folder missing;
  EXPECT_EQ(missing.Open(dir.File("missing")), kPathNotFound);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_NE(missing.Open(dir.Write("file.htm", "x")), kSuccess);  // a file is no folder
}

TEST(FolderListing, ListsEveryEntryInTheSystemsOrderWithItsKind) {
  test::TempDir dir;
  dir.Write("site/page.htm", "x");
  dir.Write("site/.hidden.htm", "x");
  dir.Write("site/sub/deep.htm", "x");
  fs::create_directories(dir.Path() / "site" / ".git");
  fs::create_directories(dir.Path() / "elsewhere");
  test::FolderLink link(dir.Path() / "site" / "linked", dir.Path() / "elsewhere");
  ASSERT_TRUE(link.Made()) << link.Why();
  // The system's own listing, in its order.
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(dir.Path() / "site")) {
    expected.push_back(entry.path().filename().string());
  }
  Folder site;
  ASSERT_EQ(site.Open(dir.File("site")), kSuccess);
  FolderListing listing;
  FolderEntry entry;
  std::vector<std::string> listed;
  for (ErrorCode code = listing.First(site, entry); code != kNoMoreFiles; code = listing.Next(entry)) {
    ASSERT_EQ(code, kSuccess);
    listed.push_back(entry.name);
    SCOPED_TRACE(entry.name);
    const bool folder = entry.name == "sub" || entry.name == ".git" || entry.name == "linked";
    EXPECT_EQ(entry.kind, folder ? FolderEntry::Kind::Folder : FolderEntry::Kind::File);
    EXPECT_EQ(entry.isLink, entry.name == "linked");
  }
  EXPECT_EQ(listed, expected);
  // Twice the same: the listing reads through a handle of its own.
  std::vector<std::string> again;
  for (ErrorCode code = listing.First(site, entry); code == kSuccess; code = listing.Next(entry)) {
    again.push_back(entry.name);
  }
  EXPECT_EQ(again, listed);
}

TEST(FolderListing, TellsWhatLinksLeadToAndWhatIsNoFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no file links for a Windows program, and pipes live in no folder there";
#else
  test::TempDir dir;
  const std::string target = dir.Write("target.htm", "x");
  fs::create_directories(dir.Path() / "site");
  fs::create_symlink(target, dir.Path() / "site" / "file-link.htm");
  fs::create_symlink(dir.File("nowhere"), dir.Path() / "site" / "dangling.htm");
  ASSERT_EQ(::mkfifo(dir.File("site/pipe.htm").c_str(), 0600), 0);
  Folder site;
  ASSERT_EQ(site.Open(dir.File("site")), kSuccess);
  FolderListing listing;
  FolderEntry entry;
  int seen = 0;
  for (ErrorCode code = listing.First(site, entry); code == kSuccess; code = listing.Next(entry), ++seen) {
    SCOPED_TRACE(entry.name);
    if (entry.name == "file-link.htm") {
      EXPECT_EQ(entry.kind, FolderEntry::Kind::File);
      EXPECT_TRUE(entry.isLink);
    } else {
      EXPECT_EQ(entry.kind, FolderEntry::Kind::Other);
    }
  }
  EXPECT_EQ(seen, 3);
#endif
}

// A page read once leaves the system's memory as it found it: what its reading brought
// in is let go at the close (or when the file goes unclosed), and a page that was in
// memory before (a server keeps it in use) stays there.
TEST(Folder, APageReadOnceLeavesTheCacheAsItFoundIt) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows offers no way to let go of one file's cached pages";
#else
  constexpr std::size_t kLength = 256 * 1024;
  const struct {
    const char* name;
    bool inMemoryBefore;
    bool closed;  // by Close, or by the file going
  } cases[] = {
      {"cold-closed.htm", false, true},
      {"cold-dropped.htm", false, false},
      {"hot-closed.htm", true, true},
      {"hot-dropped.htm", true, false},
  };
  test::TempDir dir;
  Folder site;
  ASSERT_EQ(site.Open(dir.Path().string()), kSuccess);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, std::string(kLength, 'p'));
    if (!test::DropFromCache(path)) {
      GTEST_SKIP() << "this file system keeps files in memory whatever is asked";
    }
    if (c.inMemoryBefore) test::ReadThrough(path);
    const long before = test::CachedPages(path);
    {
      File file;
      ASSERT_EQ(site.OpenRead(c.name, file), kSuccess);
      file.LeaveCacheAsFound();
      std::vector<char> buffer(kLength);
      std::uint32_t got = 0;
      ASSERT_EQ(file.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), got), kSuccess);
      EXPECT_EQ(got, kLength);
      if (c.closed) {
        EXPECT_EQ(file.Close(), kSuccess);
      }
    }
    EXPECT_EQ(test::CachedPages(path), c.inMemoryBefore ? before : 0);
  }
#endif
}

// Every test of the held folder again, as on a kernel without openat2 (nor cachestat),
// where the opens below it go a name at a time and what a page has in memory is asked
// of a mapping: this program runs them under a filter that answers both with ENOSYS.
TEST(Folder, TheSameOnAKernelWithoutOpenat2) {
#ifdef _WIN32
  GTEST_SKIP() << "openat2 is Linux's";
#else
  const std::string without = test::WithoutOpenat2Path();
  if (without.empty()) GTEST_SKIP() << "the filter is built on Linux only";
  if (std::getenv("KOVRIN_WITHOUT_OPENAT2") != nullptr) {
    // Here, under the filter: it must be on, or the run proves nothing.
    open_how how{};
    how.flags = O_PATH;
    EXPECT_EQ(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(::syscall(451 /* cachestat */, 0, nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    return;
  }
  test::ScopedEnv env("KOVRIN_WITHOUT_OPENAT2", "1");
  const std::string command =
      "'" + without + "' '" + test::ProgramPath() + "' --gtest_filter='Folder.*:FolderListing.*' --gtest_brief=1 >&2";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(SplitBelow, GivesTheFolderToHoldAndThePartBelowIt) {
  const std::string s = Sep();
  const struct {
    std::string root;
    std::string path;
    bool below;
    std::string start;
    std::string relative;
  } cases[] = {
      {"site", "site" + s + "a" + s + "page.htm", true, "site", "a" + s + "page.htm"},
      {"site" + s, "site" + s + "page.htm", true, "site" + s, "page.htm"},
      {"site" + s + s, "site" + s + s + "." + s + "page.htm", true, "site" + s + s, "page.htm"},
      {"site", "site2" + s + "page.htm", false, "", ""},
      {"site", "site", false, "", ""},
      {"site", "site" + s + ".." + s + "other.htm", false, "", ""},
      {"", "page.htm", true, "", "page.htm"},
      {"", "a" + s + "b" + s + "page.htm", true, "", "a" + s + "b" + s + "page.htm"},
      {"", "a" + s + ".." + s + "page.htm", false, "", ""},
#ifdef _WIN32
      {"", "C:\\site\\page.htm", true, "C:\\", "site\\page.htm"},
      {"", "C:/site/page.htm", true, "C:/", "site\\page.htm"},
      {"", "C:page.htm", true, "C:", "page.htm"},
      {"", "\\\\server\\share\\page.htm", true, "\\\\server\\share\\", "page.htm"},
      {"C:", "C:\\page.htm", true, "C:", "page.htm"},
      {"C:\\", "C:\\page.htm", true, "C:\\", "page.htm"},
#else
      {"", "/srv/www/page.htm", true, "/", "srv/www/page.htm"},
      {"/", "/page.htm", true, "/", "page.htm"},
      {"/srv/www", "/srv/www/index.htm", true, "/srv/www", "index.htm"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.path);
    std::string start = "?", relative = "?";
    ASSERT_EQ(SplitBelow(c.root, c.path, start, relative), c.below);
    if (!c.below) continue;
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(relative, c.relative);
  }
}

}  // namespace
}  // namespace kovrin::platform
