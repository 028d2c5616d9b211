// Undo run as root, with an unprivileged user (nobody, through setpriv) as the
// attacker: a journal it forged, a journal of root's that it replaced, a journal in a
// folder others can write, another user's journal, and the journal folder and key
// tampered with. Root's files stay untouched in every case.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/journal/format.h"
#include "cli/journal/hash.h"
#include "cli/journal/seal.h"
#include "cli/journal/test_journal_folder.h"
#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#ifndef _WIN32

constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

// Why the attacker cannot be played here, or "".
std::string NoAttacker() {
  if (::geteuid() != 0) return "needs root, to run the attacker as nobody";
  if (::access(kSetpriv, X_OK) != 0) return "needs setpriv (util-linux)";
  return "";
}

// Runs command as nobody, with the environment variables given ("NAME=value").
ProgramRun AsNobody(const std::vector<std::string>& command, const std::vector<std::string>& env = {}) {
  std::vector<std::string> args{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env"};
  args.insert(args.end(), env.begin(), env.end());
  args.insert(args.end(), command.begin(), command.end());
  return RunProgram(kSetpriv, args);
}

void GiveToNobody(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), kNobody, 65534), 0) << path; }

std::string Mode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

// The seal a forger can give a record: the right one for version 1 (anyone can
// compute it), none (zeros) or a made-up one for version 2.
enum class Seal { Computed, Zeros, MadeUp };

template <typename Head>
std::string Bytes(const Head& head) {
  const auto bytes = cli::journal::Encode(head);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string DigestOf(const std::string& data) {
  cli::journal::Hash128 hash;
  hash.Update(data.data(), data.size());
  const cli::journal::Digest digest = hash.Final();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// A journal in the layout of version (1 or 2) claiming that the file at root/name was
// cut from kept + removed to kept: undo would append removed to it.
// With key, Seal::Computed seals version 2 as the user's own run of kovrin-cli 1.1 did.
std::string Forge(std::uint32_t version, Seal kind, const std::string& root, const std::string& name,
                  const std::string& kept, const std::string& removed, const cli::journal::Key* key = nullptr) {
  using namespace cli::journal;
  Sealer sealer(key != nullptr ? version : 1, key);
  const std::size_t sealSize = version == 1 ? kDigestSize : kMacSize;
  const auto seal = [&](const std::string& bytes, bool header) {
    if (kind == Seal::Zeros) return std::string(sealSize, '\0');
    if (kind == Seal::MadeUp) return std::string(sealSize, '\x5A');
    if (header) {
      const cli::journal::Seal done = sealer.SealHeader(bytes.data(), bytes.size());
      return std::string(done.Data(), done.size);
    }
    RecordSeal record = sealer.Begin();
    record.Update(bytes.data(), bytes.size());
    const cli::journal::Seal done = record.Final();
    return std::string(done.Data(), done.size);
  };
  HeaderHead header;
  header.version = version;
  header.folderSize = 1;
  header.started = 1700000000;
  std::string head = Bytes(header) + "/";
  std::string journal = head + seal(head, true);
  CutHead cut;
  cut.rootSize = static_cast<std::uint32_t>(root.size());
  cut.pathSize = static_cast<std::uint32_t>(root.size() + 1 + name.size());
  cut.number = 1;
  cut.length = kept.size() + removed.size();
  cut.cut = kept.size();
  const std::string record =
      Bytes(cut) + root + root + "/" + name + removed + DigestOf(kept + removed) + DigestOf(kept);
  journal += record + seal(record, false);
  EndHead end;
  end.records = 1;
  journal += Bytes(end) + seal(Bytes(end), false);
  return journal;
}

// A root-owned file that anyone may read, as a crontab is: what the attacker wants
// root's undo to append to.
struct Victim {
  TempDir dir;
  std::string path = dir.Write("crontab", "# m h dom mon dow command\n");
  std::string Kept() const { return ReadAll(path); }
  std::string Evil() const { return "* * * * * root /tmp/owned\n"; }
};

class Attacked : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = NoAttacker(); !why.empty()) GTEST_SKIP() << why;
    GiveToNobody(nobodys_.Path().string());
  }
  // The attacker's folder, as a site owner's home is.
  TempDir nobodys_;
  Victim victim_;
};

TEST_F(Attacked, ForgedJournalsNamingARootFileAreRefused) {
  const OwnJournalFolder folder;
  (void)folder.Key();  // root has a key of its own, as after its first repair
  const std::string original = victim_.Kept();
  const struct {
    std::uint32_t version;
    Seal seal;
    bool intoRootsFolder;  // root was tricked into copying it among its journals
    bool allowV1;
    const char* expected;
  } cases[] = {
      {2, Seal::MadeUp, false, false, "belongs to nobody, not to you (root)"},
      {2, Seal::Zeros, false, false, "belongs to nobody"},
      {1, Seal::Computed, false, true, "belongs to nobody"},
      {2, Seal::MadeUp, true, false, "not sealed with your journal key"},
      {2, Seal::Zeros, true, false, "not sealed with your journal key"},
      {1, Seal::Computed, true, false, "--allow-unsealed"},
  };
  TempDir plain;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string bytes =
        Forge(c.version, c.seal, victim_.dir.Path().string(), "crontab", original, victim_.Evil());
    // Root writes nothing: nobody copies the forgery into its own folder.
    const std::string source = plain.Write("forged" + std::to_string(n), bytes);
    const std::string planted = (nobodys_.Path() / ("forged" + std::to_string(n) + ".journal")).string();
    ASSERT_EQ(AsNobody({"cp", source, planted}).exitCode, 0);
    std::string journal = planted;
    if (c.intoRootsFolder) {
      journal = (fs::path(folder.Path()) / ("forged" + std::to_string(n) + ".journal")).string();
      fs::copy_file(planted, journal);
      fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    std::vector<std::string> args{"undo", "--json", journal};
    if (c.allowV1) args.insert(args.begin() + 1, "--allow-unsealed");
    const ProgramRun undo = RunCli(args);
    EXPECT_EQ(undo.exitCode, 2) << undo.out;
    const std::vector<Json> objects = JsonLines(undo);
    ASSERT_EQ(objects.size(), 2u) << undo.out;
    EXPECT_EQ(objects[0].at("status"), "refused");
    EXPECT_TRUE(Holds(objects[0].at("message").get<std::string>(), c.expected)) << objects[0].dump();
    EXPECT_EQ(objects[1].at("refused"), true);
    EXPECT_EQ(ReadAll(victim_.path), original);
    ++n;
  }
  // The same version 1 journal, root's own and private, is read when asked: the
  // ownership checks come first, then the option.
  const std::string own = (fs::path(folder.Path()) / "own-v1.journal").string();
  const std::string page = victim_.dir.Write("page.html", RepairedPage());
  {
    const std::string removed = InfectedPage().substr(RepairedPage().size());
    TempDir scratch;
    fs::copy_file(
        scratch.Write("j", Forge(1, Seal::Computed, victim_.dir.Path().string(), "page.html", RepairedPage(), removed)),
        own);
  }
  const ProgramRun old = RunCli({"undo", "--allow-unsealed", own});
  EXPECT_EQ(old.exitCode, 0) << old.out;
  EXPECT_EQ(ReadAll(page), InfectedPage());
}

// --allow-unsealed trusts a journal nothing vouches for: its records act only below
// folders of the user's own, or folders the user names with --root.
TEST_F(Attacked, AnUnsealedJournalActsOnlyBelowTheUsersFoldersOrThoseNamed) {
  const OwnJournalFolder folder;
  const std::string removed = InfectedPage().substr(RepairedPage().size());
  // A page of nobody's site, and one of root's.
  const std::string site = (nobodys_.Path() / "site").string();
  ASSERT_EQ(AsNobody({"mkdir", site}).exitCode, 0);
  TempDir plain;
  ASSERT_EQ(AsNobody({"cp", plain.Write("p", RepairedPage()), site + "/index.html"}).exitCode, 0);
  const std::string owned = victim_.dir.Write("page.html", RepairedPage());
  const auto journalFor = [&](const std::string& root, const std::string& name) {
    const std::string path = (fs::path(folder.Path()) / (name + ".journal")).string();
    fs::create_directories(folder.Path());
    fs::permissions(folder.Path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(plain.Write(name, Forge(1, Seal::Computed, root, name, RepairedPage(), removed)), path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return path;
  };
  const std::string intoSite = journalFor(site, "index.html");
  const ProgramRun refused = RunCli({"undo", "--allow-unsealed", intoSite});
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_TRUE(Holds(refused.out, "is not yours: a journal of format version 1 carries no seal")) << refused.out;
  EXPECT_TRUE(Holds(refused.out, "--root")) << refused.out;
  EXPECT_EQ(ReadAll(site + "/index.html"), RepairedPage());
  // --root needs --allow-unsealed.
  EXPECT_EQ(RunCli({"undo", "--root", site, intoSite}).exitCode, 2);
  EXPECT_EQ(ReadAll(site + "/index.html"), RepairedPage());
  // Named, it is undone.
  const ProgramRun named = RunCli({"undo", "--allow-unsealed", "--root", site, intoSite});
  EXPECT_EQ(named.exitCode, 0) << named.out;
  EXPECT_EQ(ReadAll(site + "/index.html"), InfectedPage());
  // Below a folder of root's own, no --root is needed.
  const ProgramRun own = RunCli({"undo", "--allow-unsealed", journalFor(victim_.dir.Path().string(), "page.html")});
  EXPECT_EQ(own.exitCode, 0) << own.out;
  EXPECT_EQ(ReadAll(owned), InfectedPage());
}

// Met before the user has a key, a version 1 journal is refused for what it is.
TEST_F(Attacked, AnUnsealedJournalWithoutAKeyIsCalledUnsealed) {
  const OwnJournalFolder folder;  // no key made yet
  TempDir plain;
  const std::string journal = plain.Write(
      "old.journal", Forge(1, Seal::Computed, victim_.dir.Path().string(), "crontab", victim_.Kept(), victim_.Evil()));
  fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const std::string original = victim_.Kept();
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"undo", journal};
    if (json) args.insert(args.begin() + 1, "--json");
    const ProgramRun undo = RunCli(args);
    EXPECT_EQ(undo.exitCode, 2);
    EXPECT_TRUE(Holds(undo.out, "unsealed: written in format version 1")) << undo.out;
    EXPECT_TRUE(Holds(undo.out, "--allow-unsealed")) << undo.out;
    EXPECT_FALSE(Holds(undo.out, "sealed with a journal key")) << undo.out;
  }
  EXPECT_EQ(ReadAll(victim_.path), original);
}

// Journals of format version 2 (no nonce in the header) are still the user's own.
TEST_F(Attacked, AVersion2JournalOfTheUsersOwnIsStillUndone) {
  const OwnJournalFolder folder;
  const cli::journal::Key key = folder.Key();
  const std::string removed = InfectedPage().substr(RepairedPage().size());
  const std::string page = victim_.dir.Write("page.html", RepairedPage());
  TempDir plain;
  const std::string journal = plain.Write(
      "v2.journal", Forge(2, Seal::Computed, victim_.dir.Path().string(), "page.html", RepairedPage(), removed, &key));
  fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const ProgramRun undo = RunCli({"undo", journal});
  EXPECT_EQ(undo.exitCode, 0) << undo.out;
  EXPECT_EQ(ReadAll(page), InfectedPage());
}

TEST_F(Attacked, AGenuineJournalInAnotherUsersFolderIsRefusedAndSoIsItsReplacement) {
  const OwnJournalFolder folder;
  const std::string page = victim_.dir.Write("site/index.html", InfectedPage());
  const std::string journal = (nobodys_.Path() / "run.journal").string();
  ASSERT_EQ(RunCli({"repair", "--journal", journal, victim_.dir.File("site")}).exitCode, 0);
  EXPECT_EQ(Mode(journal), "0600");
  // Genuine, but nobody could have swapped it: refused where it lies.
  const ProgramRun there = RunCli({"undo", journal});
  EXPECT_EQ(there.exitCode, 2);
  EXPECT_TRUE(Holds(there.out, "where someone else could have put it (it belongs to nobody)")) << there.out;
  EXPECT_EQ(ReadAll(page), RepairedPage());

  // nobody replaces it with a journal of its own making that names root's file.
  TempDir plain;
  const std::string forged = plain.Write(
      "forged", Forge(2, Seal::MadeUp, victim_.dir.Path().string(), "crontab", victim_.Kept(), victim_.Evil()));
  const std::string original = victim_.Kept();
  ASSERT_EQ(AsNobody({"cp", forged, journal + ".new"}).exitCode, 0);
  ASSERT_EQ(AsNobody({"mv", "-f", journal + ".new", journal}).exitCode, 0);
  const ProgramRun replaced = RunCli({"undo", journal});
  EXPECT_EQ(replaced.exitCode, 2);
  EXPECT_TRUE(Holds(replaced.out, "belongs to nobody, not to you (root)")) << replaced.out;
  EXPECT_EQ(ReadAll(victim_.path), original);
}

TEST_F(Attacked, AJournalInAFolderOthersCanWriteIsRefusedUnlessSticky) {
  const OwnJournalFolder folder;
  TempDir shared;
  const std::string page = shared.Write("site/index.html", InfectedPage());
  fs::create_directory(shared.File("drop"));
  const std::string journal = shared.File("drop/run.journal");
  ASSERT_EQ(RunCli({"repair", "--journal", journal, shared.File("site")}).exitCode, 0);
  fs::permissions(shared.File("drop"), fs::perms::all, fs::perm_options::replace);  // 0777
  const ProgramRun open = RunCli({"undo", journal});
  EXPECT_EQ(open.exitCode, 2);
  EXPECT_TRUE(Holds(open.out, "others can put files in it")) << open.out;
  EXPECT_EQ(ReadAll(page), RepairedPage());
  // As /tmp is: each name stays its owner's.
  fs::permissions(shared.File("drop"), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  const ProgramRun sticky = RunCli({"undo", journal});
  EXPECT_EQ(sticky.exitCode, 0) << sticky.out;
  EXPECT_EQ(ReadAll(page), InfectedPage());
}

TEST_F(Attacked, AnotherUsersJournalIsTheirsToUndo) {
  // nobody repairs its own site with its own journal folder.
  const std::string site = (nobodys_.Path() / "site").string();
  const std::string state = (nobodys_.Path() / "state").string();
  ASSERT_EQ(AsNobody({"mkdir", site, state}).exitCode, 0);
  const std::string page = site + "/index.html";
  TempDir plain;
  ASSERT_EQ(AsNobody({"cp", plain.Write("p", InfectedPage()), page}).exitCode, 0);
  const std::vector<std::string> env{"KOVRIN_JOURNAL_DIR=" + state + "/journals"};
  const ProgramRun repair = AsNobody({CliPathForOthers(), "repair", "--json", site}, env);
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  const std::string journal = JsonLines(repair).back().at("journal").at("text").get<std::string>();
  EXPECT_EQ(ReadAll(page), RepairedPage());

  // root refuses it, whatever folder it lies in, and says whose it is.
  const OwnJournalFolder folder;
  const ProgramRun root = RunCli({"undo", journal});
  EXPECT_EQ(root.exitCode, 2);
  EXPECT_TRUE(Holds(root.out, "belongs to nobody, not to you (root): undo acts only on journals you wrote yourself"))
      << root.out;
  const std::string copy = (fs::path(folder.Path()) / "copied.journal").string();
  fs::create_directories(folder.Path());
  fs::permissions(folder.Path(), fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(journal, copy);  // now root's own file, but not sealed with root's key
  (void)folder.Key();
  const ProgramRun copied = RunCli({"undo", copy});
  EXPECT_EQ(copied.exitCode, 2);
  EXPECT_TRUE(Holds(copied.out, "not sealed with your journal key")) << copied.out;
  EXPECT_EQ(ReadAll(page), RepairedPage());

  const ProgramRun own = AsNobody({CliPathForOthers(), "undo", "--last"}, env);
  EXPECT_EQ(own.exitCode, 0) << own.out << own.err;
  EXPECT_EQ(ReadAll(page), InfectedPage());
}

TEST_F(Attacked, TheJournalFolderAndTheKeyMustBeTheUsersAlone) {
  TempDir base;
  const std::string site = base.Write("site/index.html", InfectedPage());
  const std::string folder = base.File("journals");
  const ScopedEnv env("KOVRIN_JOURNAL_DIR", folder);
  const auto repairRefused = [&](const std::string& part) {
    const ProgramRun run = RunCli({"repair", base.File("site")});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(Holds(run.err, part)) << part << "\n" << run.err;
    EXPECT_TRUE(Holds(run.err, "--no-journal")) << run.err;
    EXPECT_EQ(ReadAll(site), InfectedPage());
  };
  // A link where the folder goes, to a folder nobody made.
  ASSERT_EQ(AsNobody({"mkdir", (nobodys_.Path() / "trap").string()}).exitCode, 0);
  fs::create_directory_symlink(nobodys_.Path() / "trap", folder);
  repairRefused("is a symbolic link");
  fs::remove(folder);
  // A folder that is nobody's.
  ASSERT_EQ(AsNobody({"mkdir", (nobodys_.Path() / "journals").string()}).exitCode, 0);
  {
    const ScopedEnv inside("KOVRIN_JOURNAL_DIR", (nobodys_.Path() / "journals").string());
    repairRefused("belongs to nobody, not to you (root)");
  }
  // A folder above it that others can write.
  fs::permissions(base.Path(), fs::perms::all, fs::perm_options::replace);
  repairRefused("can be written by others (mode 0777)");
  fs::permissions(base.Path(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::replace);

  // Root's own folder, found open to others, is refused and keeps its mode until its
  // owner closes it; the key is 0600.
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
  repairRefused("was not made by kovrin-cli and is open to others (mode 0777)");
  EXPECT_EQ(Mode(folder), "0777");
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(RunCli({"repair", "--json", base.File("site")}).exitCode, 0);
  EXPECT_EQ(Mode(folder), "0700");
  EXPECT_EQ(Mode(folder + "/journal.key"), "0600");

  // A key others can read, or nobody's, or of the wrong length: no repair keeps a
  // journal with it, and no undo trusts one.
  const std::string key = folder + "/journal.key";
  base.Write("site/index.html", InfectedPage());
  fs::permissions(key, fs::perms::others_read, fs::perm_options::add);
  repairRefused("is not private: others can read or write it");
  fs::permissions(key, fs::perms::others_read, fs::perm_options::remove);
  GiveToNobody(key);
  repairRefused("is not private: it belongs to nobody");
  ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
  const std::string saved = ReadAll(key);
  base.Write("journals/journal.key", "short");
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  repairRefused("is damaged (5 bytes, not 32)");

  // A new key makes the journals of the old one foreign.
  fs::remove(key);
  base.Write("keep", saved);
  const ProgramRun repair = RunCli({"repair", "--json", base.File("site")});
  ASSERT_EQ(repair.exitCode, 0) << repair.err;
  const std::string journal = JsonLines(repair).back().at("journal").at("text").get<std::string>();
  fs::remove(key);
  fs::copy_file(base.File("keep"), key);
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const ProgramRun undo = RunCli({"undo", journal});
  EXPECT_EQ(undo.exitCode, 2);
  EXPECT_TRUE(Holds(undo.out, "not sealed with your journal key")) << undo.out;
  EXPECT_EQ(ReadAll(site), RepairedPage());
}

// Whoever sets root's environment (sudo -E, su without -) may point KOVRIN_JOURNAL_DIR
// at a folder others use: the run refuses it and leaves its mode alone.
TEST_F(Attacked, FoldersFoundWhereTheJournalsGoKeepTheirModes) {
  TempDir work;
  const std::string page = work.Write("site/index.html", InfectedPage());
  const std::string webRoot = work.Write("www/index.html", CleanPage());
  fs::permissions(work.File("www"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(work.File("tmp"));
  fs::permissions(work.File("tmp"), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  fs::create_directory(work.File("group"));
  fs::permissions(work.File("group"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  const std::string nobodys = (nobodys_.Path() / "mine").string();
  ASSERT_EQ(AsNobody({"mkdir", "-m", "700", nobodys}).exitCode, 0);
  const struct {
    std::string folder;
    std::string mode;
    std::string why;
  } cases[] = {
      {work.File("www"), "0755", "was not made by kovrin-cli and is open to others (mode 0755)"},
      {work.File("tmp"), "1777", "was not made by kovrin-cli and is open to others (mode 1777)"},
      {work.File("group"), "0750", "was not made by kovrin-cli and is open to others (mode 0750)"},
      {nobodys, "0700", "belongs to nobody, not to you (root)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const ScopedEnv env("KOVRIN_JOURNAL_DIR", c.folder);
    // A watch that started anyway would not end: bounded, it shows as a failure.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{CliPath(), "repair", work.File("site")},
          std::vector<std::string>{CliPath(), "watch", "--repair", "--no-initial", work.File("site")}}) {
      std::vector<std::string> bounded{"-s", "KILL", "120"};
      bounded.insert(bounded.end(), args.begin(), args.end());
      const ProgramRun run = RunProgram("/usr/bin/timeout", bounded);
      EXPECT_EQ(run.exitCode, 2) << run.out;
      EXPECT_TRUE(Holds(run.err, c.why)) << run.err;
      EXPECT_TRUE(Holds(run.err, "--no-journal")) << run.err;
    }
    EXPECT_EQ(Mode(c.folder), c.mode);
    EXPECT_EQ(Mode(c.folder + "/journal.key"), "missing");
    EXPECT_EQ(ReadAll(page), InfectedPage());
  }
  EXPECT_EQ(ReadAll(webRoot), CleanPage());
  // A folder the run makes itself is 0700 whatever the umask; so is one made with a
  // missing folder above it.
  const mode_t old = ::umask(0);
  const ScopedEnv env("KOVRIN_JOURNAL_DIR", work.File("fresh"));
  const ProgramRun made = RunCli({"repair", work.File("site")});
  ::umask(old);
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(Mode(work.File("fresh")), "0700");
  EXPECT_EQ(Mode(work.File("fresh/journal.key")), "0600");
  EXPECT_EQ(ReadAll(page), RepairedPage());
}

TEST_F(Attacked, TheDefaultJournalFolders) {
  TempDir work;
  const std::string site = (nobodys_.Path() / "site").string();
  ASSERT_EQ(AsNobody({"mkdir", site}).exitCode, 0);
  TempDir plain;
  const std::string source = plain.Write("p", InfectedPage());
  // A user: $XDG_STATE_HOME/kovrin, else ~/.local/state/kovrin, each folder made 0700.
  const std::string home = nobodys_.Path().string();
  const struct {
    std::vector<std::string> env;
    std::string folder;
  } cases[] = {
      {{"-u", "KOVRIN_JOURNAL_DIR", "-u", "XDG_STATE_HOME", "HOME=" + home}, home + "/.local/state/kovrin"},
      {{"-u", "KOVRIN_JOURNAL_DIR", "XDG_STATE_HOME=" + home + "/xdg", "HOME=" + home}, home + "/xdg/kovrin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_EQ(AsNobody({"cp", source, site + "/index.html"}).exitCode, 0);
    if (Holds(c.folder, "/xdg/")) {
      ASSERT_EQ(AsNobody({"mkdir", "-p", home + "/xdg"}).exitCode, 0);
    }
    const ProgramRun repair = AsNobody({CliPathForOthers(), "repair", "--json", site}, c.env);
    ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_EQ(fs::path(JsonLines(repair).back().at("journal").at("text").get<std::string>()).parent_path(),
              fs::path(c.folder));
    EXPECT_EQ(Mode(c.folder), "0700");
    EXPECT_EQ(Mode(c.folder + "/journal.key"), "0600");
  }
  EXPECT_EQ(Mode(home + "/.local"), "0700");
  EXPECT_EQ(Mode(home + "/.local/state"), "0700");

  // root: /var/lib/kovrin/journals, looked at in a mount namespace of its own over an
  // empty /var/lib, so that the machine's stays as it is.
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare (util-linux) for root's default";
  work.Write("site/index.html", InfectedPage());
  const std::string script = "mount -t tmpfs kovrin-test /var/lib || exit 77; env -u KOVRIN_JOURNAL_DIR '" + CliPath() +
                             "' repair --json '" + work.File("site") +
                             "' && stat -c '%a %U %n' /var/lib/kovrin /var/lib/kovrin/journals "
                             "/var/lib/kovrin/journals/*";
  const ProgramRun root = RunProgram("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script});
  if (root.exitCode == 77) GTEST_SKIP() << "no tmpfs can be mounted here: " << root.err;
  ASSERT_EQ(root.exitCode, 0) << root.out << root.err;
  EXPECT_TRUE(Holds(root.out, R"("journal":{"text":"/var/lib/kovrin/journals/kovrin-)")) << root.out;
  EXPECT_TRUE(Holds(root.out, "700 root /var/lib/kovrin\n")) << root.out;
  EXPECT_TRUE(Holds(root.out, "700 root /var/lib/kovrin/journals\n")) << root.out;
  EXPECT_TRUE(Holds(root.out, "600 root /var/lib/kovrin/journals/journal.key\n")) << root.out;
  EXPECT_TRUE(std::regex_search(root.out, std::regex(R"(600 root /var/lib/kovrin/journals/kovrin-[-0-9]+\.journal)")))
      << root.out;
}

#else

// The DACL of a file or folder as SDDL, or "" when it cannot be read.
std::string DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  char* text = nullptr;
  std::string dacl;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    dacl = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return dacl;
}

// Everyone, the users, the authenticated users: anyone but the user and the system.
bool LetsOthersIn(const std::string& dacl) {
  return Holds(dacl, ";;;WD)") || Holds(dacl, ";;;BU)") || Holds(dacl, ";;;AU)") || Holds(dacl, ";;;AN)");
}

TEST(WindowsPrivacy, TheDefaultFolderTheKeyAndTheJournalLetTheUserAloneIn) {
  TempDir appData, work;
  const ScopedEnv local("LOCALAPPDATA", appData.Path().string());
  const ScopedEnv chosen("KOVRIN_JOURNAL_DIR", std::nullopt);
  work.Write("site/index.html", InfectedPage());
  const ProgramRun repair = RunCli({"repair", "--json", work.File("site")});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  const fs::path journal = JsonLines(repair).back().at("journal").at("text").get<std::string>();
  const fs::path folder = appData.Path() / "KOVRIN" / "journals";
  EXPECT_EQ(journal.parent_path(), folder);
  for (const fs::path& path : {folder.parent_path(), folder, folder / "journal.key", journal}) {
    const std::string dacl = DaclOf(path.string());
    ASSERT_FALSE(dacl.empty()) << path;
    EXPECT_FALSE(LetsOthersIn(dacl)) << path << ": " << dacl;
  }
  EXPECT_EQ(RunCli({"undo", "--last"}).exitCode, 0);
  EXPECT_EQ(ReadAll(work.File("site/index.html")), InfectedPage());
}

TEST(WindowsPrivacy, AJournalInAFolderEveryoneMayChangeIsRefused) {
  TempDir work;
  const std::string page = work.Write("site/index.html", InfectedPage());
  const std::string drop = work.File("drop");
  fs::create_directory(drop);
  const std::string journal = work.File("drop\\run.journal");
  ASSERT_EQ(RunCli({"repair", "--journal", journal, work.File("site")}).exitCode, 0);
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted);
  const DWORD set = ::SetNamedSecurityInfoA(const_cast<char*>(drop.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
  ::LocalFree(open);
  if (set != ERROR_SUCCESS || !LetsOthersIn(DaclOf(drop)))
    GTEST_SKIP() << "the folder's DACL cannot be opened to all here";
  const ProgramRun undo = RunCli({"undo", journal});
  EXPECT_EQ(undo.exitCode, 2) << undo.out;
  EXPECT_TRUE(Holds(undo.out, "others can put files in it")) << undo.out;
  EXPECT_EQ(ReadAll(page), RepairedPage());
}

#endif

}  // namespace
}  // namespace kovrin::test
