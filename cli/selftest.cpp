#include "cli/selftest.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/journal/key.h"
#include "cli/journal/undo.h"
#include "cli/page_run.h"
#include "engine/find_in_file.h"
#include "engine/markers.h"

namespace kovrin::cli {

namespace {

namespace fs = std::filesystem;

// The script the worm appends: its payload, then the line that runs it.
std::string Script() {
  return std::string("<script language=vbscript>\r\nfilevbs1=\"on error resume next\"\r\n") + kInfectionMarker +
         "\r\n</script>\r\n";
}

std::string Filler(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "<p>Opening hours: Monday to Friday</p>\r\n";
  text.resize(size);
  return text;
}

const std::string kHead = "<html><head><title>Shop</title></head>\r\n<body>\r\n";

// A page of the site: what it holds, what a scan must say of it, and what it must
// hold after a repair.
struct SitePage {
  std::string name;
  std::string content;
  PageStatus scan = PageStatus::Clean;
  std::string repaired;  // == content for pages a repair must leave alone
};

std::vector<SitePage> Site() {
  std::vector<SitePage> pages;
  const std::string page = kHead + "<p>Welcome</p>\r\n</body>\r\n</html>\r\n";
  // The end tag and the one byte after it stay.
  pages.push_back(
      {"index.html", page + Script(), PageStatus::Infected, kHead + "<p>Welcome</p>\r\n</body>\r\n</html>\r"});

  // No end tag: the payload marker and the 50 bytes before it go.
  const std::string body = kHead + Filler(500);
  const std::string payloadPage = body + Script();
  const std::size_t payload = payloadPage.find(kPayloadMarker);
  pages.push_back({"news/payload.htm", payloadPage, PageStatus::Infected,
                   payloadPage.substr(0, payload - static_cast<std::size_t>(kRemovedBeforePayload))});

  // The payload marker within the first 50 bytes: nothing is left.
  pages.push_back({"news/short.htm", Script(), PageStatus::Infected, ""});

  // Capitals everywhere: the markers match whatever their case.
  std::string capitals = kHead + "</HTML>\r\n" + Script();
  for (std::size_t i = kHead.size(); i < capitals.size(); ++i)
    capitals[i] = static_cast<char>(std::toupper(capitals[i]));
  pages.push_back({"shop/CAPITALS.HTML", capitals, PageStatus::Infected,
                   capitals.substr(0, kHead.size() + static_cast<std::size_t>(kKeptFromEndTag))});

  // The marker across the end of the first chunk the search reads.
  const std::size_t at = static_cast<std::size_t>(kChunkSize) - 4;
  std::string across = Filler(at - 200) + "</html>\r\n";
  const std::size_t kept = across.size() - 1;
  across += Filler(at - across.size()) + kInfectionMarker + Filler(1000);
  pages.push_back({"shop/boundary.html", across, PageStatus::Infected, across.substr(0, kept)});

  // Infected, with neither end tag nor payload marker: a variant no rule can cut.
  const std::string variant = kHead + "<p>Hello</p>\r\n<script>" + kInfectionMarker + "</script>\r\n";
  pages.push_back({"shop/variant.html", variant, PageStatus::NewVariant, variant});

  // Clean pages stay as they are, even with the other two markers in them.
  const std::string clean = kHead + "<p>filevbs1=\"x\"</p>\r\n</body>\r\n</html>\r\n";
  pages.push_back({"about.html", clean, PageStatus::Clean, clean});
  pages.push_back({"news/empty.htm", "", PageStatus::Clean, ""});
  // Infected files the walk must not reach: a folder beginning with a period, a name
  // the mask does not match.
  pages.push_back({".git/infected.html", page + Script(), PageStatus::Clean, page + Script()});
  pages.push_back({"notes.txt", page + Script(), PageStatus::Clean, page + Script()});
  return pages;
}

class Checks {
 public:
  explicit Checks(std::FILE* out) : out_(out) {}

  void Check(bool passed, const std::string& what) {
    std::fprintf(out_, "%s  %s\n", passed ? "ok  " : "FAIL", what.c_str());
    ++count_;
    if (!passed) ++failed_;
  }

  int Finish() {
    if (failed_ == 0) {
      std::fprintf(out_, "selftest: all %d checks passed\n", count_);
      return kExitClean;
    }
    std::fprintf(out_, "selftest: %d of %d checks FAILED\n", failed_, count_);
    return kExitTrouble;
  }

 private:
  std::FILE* out_;
  int count_ = 0;
  int failed_ = 0;
};

// Keeps the reports a run hands over, by path.
class Collected : public ReportWriter {
 public:
  void Page(const PageReport& report) override { pages[report.path] = report; }
  void System(const SystemStep&) override {}
  void Event(const WatchEvent&) override {}
  void Finish(const Summary&) override {}
  std::map<std::string, PageReport> pages;
};

// A fresh folder of its own, removed with the site at the end.
class SiteFolder {
 public:
  SiteFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("kovrin-selftest-" + std::to_string(random()));
      if (fs::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
    // It holds the journal and the key that seals it: for this user alone.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
  }
  ~SiteFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The page's path as the walk spells it, with the system's separators.
fs::path PagePath(const fs::path& folder, const SitePage& page) { return (folder / page.name).make_preferred(); }

std::string Describe(const PageReport* report) {
  if (report == nullptr) return "clean";
  std::string text = StatusName(report->status);
  if (report->cut)
    text += std::string(", ") + RuleName(report->cut->rule) + " cut at " + std::to_string(report->cut->offset);
  return text;
}

// How many of the site's pages a scan calls status.
int CountOf(const std::vector<SitePage>& pages, PageStatus status) {
  int count = 0;
  for (const SitePage& page : pages) count += page.scan == status;
  return count;
}

// What a repair must say of a page a scan called status.
PageStatus AfterRepair(PageStatus status) { return status == PageStatus::Infected ? PageStatus::Repaired : status; }

// Runs the command over the site and checks, page by page, what it reports and what
// the page then holds.
Summary CheckRun(Checks& checks, const fs::path& site, const std::vector<SitePage>& pages, Command command,
                 const std::string& name, JournalWriter* journal = nullptr) {
  PageRunSettings settings;
  settings.paths = {site.string()};
  settings.repair = command == Command::Repair;
  settings.jobs = DefaultJobs();
  Collected collected;
  ProgressLine silent(stderr, false);
  const Summary summary = RunPages(settings, collected, silent, journal);
  const bool repair = command == Command::Repair;

  for (const SitePage& page : pages) {
    const auto found = collected.pages.find(PagePath(site, page).string());
    const PageReport* report = found == collected.pages.end() ? nullptr : &found->second;
    const PageStatus status = report == nullptr ? PageStatus::Clean : report->status;
    const PageStatus expected = repair ? AfterRepair(page.scan) : page.scan;
    bool passed = status == expected;
    // The cut lies where the page's expected content ends.
    if (passed && report != nullptr && report->cut) {
      passed = report->cut->offset == static_cast<std::int64_t>(page.repaired.size());
    }
    const std::string content = Read(PagePath(site, page));
    passed = passed && content == (repair ? page.repaired : page.content);
    checks.Check(passed, name + ": " + page.name + " " + Describe(report) + ", " + std::to_string(content.size()) +
                             " bytes as expected");
  }
  checks.Check(summary.errors == 0, name + ": no errors (" + std::to_string(summary.errors) + ")");
  return summary;
}

// Keeps undo's reports, by path.
class CollectedUndo : public UndoReportWriter {
 public:
  void Journal(const std::string&, const JournalProblem& found) override { problem = found.message; }
  void Page(const UndoReport& report) override { pages[report.path] = report; }
  void Finish(const UndoSummary&) override {}
  std::string problem;
  std::map<std::string, UndoReport> pages;
};

// Undoes the repair from its journal and checks that each page it cut has status and
// every page holds what it held before the repair.
void CheckUndo(Checks& checks, const fs::path& site, const std::vector<SitePage>& pages, const std::string& journal,
               UndoStatus status, const std::string& name) {
  CollectedUndo collected;
  const UndoSummary summary = RunUndo(UndoRequest{journal, false, false, site.string()}, collected);
  checks.Check(collected.problem.empty(),
               name + ": the journal reads whole" + (collected.problem.empty() ? "" : " (" + collected.problem + ")"));
  for (const SitePage& page : pages) {
    const auto found = collected.pages.find(PagePath(site, page).string());
    const bool cut = page.scan == PageStatus::Infected;
    bool passed =
        cut ? found != collected.pages.end() && found->second.status == status : found == collected.pages.end();
    const std::string content = Read(PagePath(site, page));
    passed = passed && content == page.content;
    checks.Check(passed, name + ": " + page.name + " " + (cut ? UndoStatusName(status) : "not in the journal") + ", " +
                             std::to_string(content.size()) + " bytes as before the repair");
  }
  checks.Check(UndoExitCode(summary) == kExitClean,
               name + ": exit code 0 (" + std::to_string(UndoExitCode(summary)) + ")");
}

}  // namespace

int RunSelftest(std::FILE* out) {
  Checks checks(out);
  const SiteFolder folder;
  const std::vector<SitePage> site = Site();
  for (const SitePage& page : site) Write(PagePath(folder.Path(), page), page.content);

  CheckRun(checks, folder.Path(), site, Command::Scan, "scan");
  // The first repair keeps a journal, next to the site's pages (the mask passes over it),
  // sealed with a key of the self-test's own: it leaves nothing behind.
  JournalWriter journal;
  const std::string journalPath = (folder.Path() / "selftest.journal").string();
  journal::Key key{};
  std::string keyProblem;
  platform::ErrorCode started = LoadJournalKey(folder.Path().string(), true, key, keyProblem);
  checks.Check(started == platform::kSuccess,
               "repair: journal key made" + (keyProblem.empty() ? "" : " (" + keyProblem + ")"));
  if (started == platform::kSuccess) started = journal.Start(journalPath, folder.Path().string(), key);
  checks.Check(started == platform::kSuccess, "repair: journal created (" + std::to_string(started) + ")");
  const Summary repaired = CheckRun(checks, folder.Path(), site, Command::Repair, "repair",
                                    started == platform::kSuccess ? &journal : nullptr);
  // Every infected page is cut, each with its record; no rule cuts a new variant.
  const int cuts = CountOf(site, PageStatus::Infected);
  const int variants = CountOf(site, PageStatus::NewVariant);
  checks.Check(journal.Finish() == platform::kSuccess && journal.Records() == static_cast<std::uint64_t>(cuts),
               "repair: " + std::to_string(cuts) + " cuts in the journal (" + std::to_string(journal.Records()) + ")");
  checks.Check(repaired.repaired == cuts && repaired.newVariants == variants,
               "repair: " + std::to_string(cuts) + " pages repaired, " + std::to_string(variants) +
                   " new variant left (" + std::to_string(repaired.repaired) + ", " +
                   std::to_string(repaired.newVariants) + ")");
  // A second repair finds nothing more to cut and changes nothing.
  std::vector<SitePage> after = site;
  for (SitePage& page : after) {
    page.content = page.repaired;
    if (page.scan == PageStatus::Infected) page.scan = PageStatus::Clean;
  }
  CheckRun(checks, folder.Path(), after, Command::Repair, "repair again");
  // Undo gives every page back; undone again, it finds them so and changes nothing.
  CheckUndo(checks, folder.Path(), site, journalPath, UndoStatus::Restored, "undo");
  CheckUndo(checks, folder.Path(), site, journalPath, UndoStatus::Intact, "undo again");
  return checks.Finish();
}

}  // namespace kovrin::cli
