// The journal reader and undo's checks, in a dry run over a sandbox folder. The input
// describes a journal record by record (kinds, numbers, sizes, names, removed bytes,
// right or wrong hashes and seals, stray bytes, a cut anywhere) and the state of each
// page it names (as cut, as before, half restored, something else); the journal is
// built with the real seals of a key of the sandbox's, so that the fuzzer reaches
// past them. Checked: nothing in the sandbox changes; every intact record is reported
// once; and where the journal is whole and each page named once, each page's verdict
// is the one its state calls for.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/journal/format.h"
#include "cli/journal/hash.h"
#include "cli/journal/key.h"
#include "cli/journal/seal.h"
#include "cli/journal/undo.h"

namespace {

namespace fs = std::filesystem;
using namespace kovrin::cli;

// The input, taken a piece at a time; zeros once it runs out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Small(std::uint32_t limit) { return (Byte() | (Byte() << 8)) % (limit + 1); }
  std::string Bytes(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(Byte()));
    return out;
  }
  bool Done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "journal_fuzz: %s\n", what.c_str());
  std::abort();
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string DigestOf(const std::string& data) {
  journal::Hash128 hash;
  hash.Update(data.data(), data.size());
  const journal::Digest digest = hash.Final();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

template <typename Head>
std::string Bytes(const Head& head) {
  const auto bytes = journal::Encode(head);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The sandbox: a folder of its own per fuzzing process, with a journal key in it.
struct Sandbox {
  fs::path folder;
  journal::Key key{};
  Sandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovrin-fuzz-journal-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("no sandbox folder");
    folder = pattern;
    std::string problem;
    if (LoadJournalKey(folder.string(), true, key, problem) != 0) Fail(problem);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// What a page should be found as, by the state the input gave it.
enum class PageState { Cut, Before, Half, Other, Missing };

struct Page {
  std::string original, kept;
  PageState state = PageState::Missing;
  std::int64_t half = -1;
};

class NullReport : public UndoReportWriter {
 public:
  void Journal(const std::string&, const JournalProblem& found) override { problem = found; }
  void Page(const UndoReport& report) override { pages.push_back(report); }
  void Finish(const UndoSummary&) override {}
  std::optional<JournalProblem> problem;
  std::vector<UndoReport> pages;
};

const char* const kNames[] = {"a.htm", "b/c.htm", "d.html", "b/e.htm", "../f.htm", "b//./g.htm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox sandbox;
  Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint32_t version = (flags & 1) ? journal::kOldVersion : journal::kVersion;
  const bool acceptOld = (flags & 2) != 0;
  // Most inputs describe journals a run could write, so that the verdicts are checked
  // often; the others may get anything wrong.
  const bool faulty = (flags & 4) != 0;
  const auto faults = [&] { return faulty ? in.Byte() : std::uint8_t{0}; };
  const fs::path site = sandbox.folder / "site";
  std::error_code ec;
  fs::remove_all(site, ec);
  fs::create_directories(site);

  journal::Sealer sealer(version, &sandbox.key);
  journal::HeaderHead header;
  header.version = version;
  const std::string runFolder = sandbox.folder.string();
  header.folderSize = static_cast<std::uint32_t>(runFolder.size());
  header.started = 1700000000;
  // The nonce from the input: any bytes a run could have drawn.
  std::string nonce;
  for (std::size_t i = 0; i < journal::NonceSize(version); ++i) nonce += static_cast<char>(in.Byte());
  std::string journalBytes = Bytes(header) + nonce + runFolder;
  {
    const journal::Seal seal = sealer.SealHeader(journalBytes.data(), journalBytes.size());
    journalBytes.append(seal.Data(), seal.size);
  }
  const auto sealOf = [&](const std::string& record, bool right) {
    if (!right) return std::string(sealer.Size(), static_cast<char>(in.Byte()));
    journal::RecordSeal seal = sealer.Begin();
    seal.Update(record.data(), record.size());
    const journal::Seal done = seal.Final();
    return std::string(done.Data(), done.size);
  };

  // The records, as the input describes them; clean stays true while every record
  // is one a run could have written, in its place.
  std::map<std::string, Page> pages;
  std::map<std::string, int> named;
  bool clean = true, closed = false;
  std::uint64_t cuts = 0;
  for (int records = 0; !in.Done() && records < 8; ++records) {
    const std::uint8_t op = in.Byte();
    const std::uint8_t wrong = faults();
    switch (op % 5 == 4 && !faulty ? 0 : op % 5) {
      case 0:
      case 1: {  // a cut
        const std::string name = kNames[in.Byte() % std::size(kNames)];
        const bool relative = (op & 0x10) != 0;
        const std::string root = relative ? "site" : site.string();
        const std::string path = root + "/" + name;
        Page page;
        page.original = in.Bytes(in.Small(300));
        page.kept = page.original.substr(0, in.Small(static_cast<std::uint32_t>(page.original.size())));
        const std::string removed = page.original.substr(page.kept.size());
        journal::CutHead head;
        head.rootSize = static_cast<std::uint32_t>(root.size());
        head.pathSize = static_cast<std::uint32_t>(path.size());
        head.identitySize = (wrong & 0x20) ? in.Small(8) : 0;
        head.number = (wrong & 0x40) ? in.Byte() : cuts + 1;
        head.length = page.original.size();
        head.cut = page.kept.size();
        if (wrong & 0x80) head.cut = in.Small(400);
        const bool rightHashes = (wrong & 0x08) == 0;
        const bool rightSeal = (wrong & 0x04) == 0;
        std::string record = Bytes(head) + root + std::string(head.identitySize, '\x01') + path + removed;
        record += rightHashes ? DigestOf(page.original) + DigestOf(page.kept) : in.Bytes(32);
        journalBytes += record + sealOf(record, rightSeal);
        clean = clean && !closed && rightSeal && rightHashes && head.number == cuts + 1 &&
                head.cut == page.kept.size() && (head.identitySize == 0 || version == journal::kVersion) &&
                (version == journal::kVersion || acceptOld);
        ++cuts;
        page.state = static_cast<PageState>(in.Byte() % 5);
        const std::int64_t removedSize = static_cast<std::int64_t>(removed.size());
        page.half = removedSize > 1 ? 1 + std::int64_t{in.Small(static_cast<std::uint32_t>(removedSize - 2))} : -1;
        if (page.state == PageState::Half && page.half < 0) page.state = PageState::Cut;
        const fs::path file = site / name;
        switch (page.state) {
          case PageState::Cut: Write(file, page.kept); break;
          case PageState::Before: Write(file, page.original); break;
          case PageState::Half: Write(file, page.original.substr(0, page.kept.size() + page.half)); break;
          case PageState::Other: Write(file, page.kept + "<p>edited</p>" + removed); break;
          case PageState::Missing: break;
        }
        const std::string key = fs::weakly_canonical(file).string();
        ++named[key];
        pages[path] = page;
        break;
      }
      case 2: {  // the closing record
        journal::EndHead head;
        head.records = (wrong & 0x40) ? in.Byte() : cuts;
        const bool rightSeal = (wrong & 0x04) == 0;
        const std::string record = Bytes(head);
        journalBytes += record + sealOf(record, rightSeal);
        clean = clean && !closed && rightSeal && head.records == cuts;
        closed = true;
        break;
      }
      case 3: {  // the note of an undo
        journal::UndoHead head;
        head.at = in.Byte();
        head.restored = in.Byte();
        const bool rightSeal = (wrong & 0x04) == 0;
        const std::string record = Bytes(head);
        journalBytes += record + sealOf(record, rightSeal);
        clean = clean && closed && rightSeal && version == journal::kVersion;
        break;
      }
      default:  // stray bytes
        journalBytes += in.Bytes(1 + in.Small(40));
        clean = false;
        break;
    }
  }
  // A run that was not stopped closes its journal.
  if (!faulty && !closed) {
    journal::EndHead head;
    head.records = cuts;
    const std::string record = Bytes(head);
    journalBytes += record + sealOf(record, true);
    closed = true;
  }
  if (faulty && (in.Byte() & 1)) {
    journalBytes.resize(in.Small(static_cast<std::uint32_t>(journalBytes.size())));
    clean = false;
  }
  const fs::path journalPath = sandbox.folder / "run.journal";
  Write(journalPath, journalBytes);

  // Everything as it was before the dry run.
  const auto files = [&] {
    std::map<fs::path, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.folder)) {
      if (entry.is_regular_file()) found[entry.path()] = Read(entry.path());
    }
    return found;
  };
  const std::map<fs::path, std::string> before = files();
  NullReport report;
  const UndoSummary summary =
      RunUndo(UndoRequest{journalPath.string(), true, acceptOld, sandbox.folder.string()}, report);
  if (files() != before) Fail("the dry run changed the sandbox");
  if (report.pages.size() != static_cast<std::size_t>(summary.records)) Fail("not every intact record is reported");
  if (summary.restored + summary.intact + summary.changedSince + summary.errors <
      static_cast<std::int64_t>(report.pages.size())) {
    Fail("the summary does not count every page");
  }
  if (!clean || !closed || cuts == 0) return 0;
  if (report.problem) Fail("a whole journal was reported: " + report.problem->message);
  for (const UndoReport& page : report.pages) {
    const Page& expected = pages.at(page.path);
    const fs::path namedAs = page.path;
    const std::string file = fs::weakly_canonical(namedAs.is_absolute() ? namedAs : sandbox.folder / namedAs).string();
    if (named[file] != 1) continue;  // two records, one page: the later state wins
    const bool insideSite = page.path.find("../") == std::string::npos;
    UndoStatus status = UndoStatus::Error;
    switch (expected.state) {
      case PageState::Cut:
        status = expected.kept == expected.original ? UndoStatus::Intact : UndoStatus::Restorable;
        break;
      case PageState::Before: status = UndoStatus::Intact; break;
      case PageState::Half: status = UndoStatus::Restorable; break;
      case PageState::Other: status = UndoStatus::ChangedSince; break;
      case PageState::Missing: status = UndoStatus::Error; break;
    }
    if (!insideSite) status = UndoStatus::Error;
    if (page.status != status) {
      Fail("page " + page.path + ": " + UndoStatusName(page.status) + ", expected " + UndoStatusName(status));
    }
  }
  return 0;
}
