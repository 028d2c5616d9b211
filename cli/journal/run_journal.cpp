#include "cli/journal/run_journal.h"

#include "cli/journal/journal_folder.h"
#include "cli/journal/key.h"
#include "cli/report/human_line.h"
#include "cli/report/path_encoding.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"
#include "platform/path.h"
#include "platform/private_files.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

constexpr char kWithoutJournal[] = "repair with --no-journal to cut without one (the cuts then cannot be undone)";

// A journal holds the worm's script and the server's paths: a site would publish it,
// and a repair could take it for a page. The folders are compared as the system
// resolves them, so that no other spelling of a PATH gets past.
ErrorCode CheckOutsidePaths(const std::string& chosen, const std::vector<std::string>& paths,
                            const std::string& journalFolder, std::string& problem) {
  std::string folder = platform::FolderOf(chosen);
  if (folder.empty()) folder.assign(1, '.');
  for (const std::string& path : paths) {
    if (platform::ProbeFile(path) != platform::FileKind::Directory) continue;
    bool within = false;
    // A folder that cannot be resolved holds no journal either: creating it says why.
    if (platform::FolderWithin(folder, path, within) != kSuccess || !within) continue;
    problem = "the journal " + DisplayPath(chosen) + " would lie inside " + DisplayPath(path) +
              ", which is being repaired: a site publishes what lies in it, and a journal holds the worm's script "
              "and the server's paths. Name a journal outside every PATH, or leave out --journal to keep it in "
              "the journal folder (" +
              DisplayPath(journalFolder) + ")";
    return platform::kInvalidParameter;
  }
  return kSuccess;
}

std::string StartFailure(const std::string& path, const std::string& journalFolder, bool chosen, ErrorCode code) {
  if (code == platform::kFileExists) {
    return "the journal " + DisplayPath(path) +
           " exists already: a journal is never written over; name another "
           "with --journal";
  }
  std::string folder = platform::FolderOf(path);
  if (folder.empty()) folder.assign(1, '.');
  std::string text = "cannot create the journal " + DisplayPath(path) + " in " +
                     DisplayPath(chosen ? folder : journalFolder) + ": error " + std::to_string(code) + ": " +
                     platform::SystemErrorText(code) + "; ";
  text += chosen ? "name a journal in a folder you can write with --journal FILE, or "
                 : "name a journal elsewhere with --journal FILE, or ";
  return text + kWithoutJournal;
}

// The journal folder KOVRIN_JOURNAL_DIR chose, inside a PATH: the key and every
// journal would lie in the site. Before anything is made there.
ErrorCode CheckChosenFolderOutside(const std::vector<std::string>& paths, std::string& problem) {
  if (ChosenJournalFolder().empty()) return kSuccess;
  std::string folder;
  if (const ErrorCode code = LocateJournalFolder(folder, problem); code != kSuccess) return code;
  // Not made yet: the folder above it, which must exist, says where it would go.
  std::string existing = folder;
  while (platform::ProbeFile(existing) == platform::FileKind::Missing) {
    std::string above = platform::FolderOf(existing);
    while (above.size() > 1 && platform::IsSeparator(above.back())) above.pop_back();
    if (above.empty()) above.assign(1, '.');
    if (above == existing) break;
    existing = above;
  }
  for (const std::string& path : paths) {
    if (platform::ProbeFile(path) != platform::FileKind::Directory) continue;
    bool within = false;
    if (platform::FolderWithin(existing, path, within) != kSuccess || !within) continue;
    problem = "the journal folder " + DisplayPath(folder) + " (" + kJournalFolderVariable + ") would lie inside " +
              DisplayPath(path) +
              ", which is being repaired: a site publishes what lies in it, and the journal folder holds the key "
              "that seals your journals, and journals hold the worm's script and the server's paths. Set " +
              kJournalFolderVariable + " to a folder outside every PATH, or unset it to use the default folder";
    return platform::kInvalidParameter;
  }
  return kSuccess;
}

}  // namespace

ErrorCode StartRunJournal(const std::string& chosen, const std::vector<std::string>& paths, JournalWriter& journal,
                          std::string& problem) {
  if (const ErrorCode code = CheckChosenFolderOutside(paths, problem); code != kSuccess) return code;
  std::string folder;
  // The key lives in the journal folder wherever the journal itself goes.
  if (const ErrorCode code = MakeJournalFolder(folder, problem); code != kSuccess) return code;
  journal::Key key{};
  if (const ErrorCode code = LoadJournalKey(folder, true, key, problem); code != kSuccess) {
    problem += "; or ";
    problem += kWithoutJournal;
    return code;
  }
  if (!chosen.empty()) {
    if (const ErrorCode code = CheckOutsidePaths(chosen, paths, folder, problem); code != kSuccess) return code;
  }
  const ErrorCode code = journal.Start(chosen, folder, key);
  if (code != kSuccess) problem = StartFailure(journal.Path(), folder, !chosen.empty(), code);
  return code;
}

bool FinishRunJournal(JournalWriter& journal, Summary& summary, std::FILE* err) {
  const bool anyCut = journal.Records() > 0;
  if (const ErrorCode code = journal.Finish(); code != kSuccess) {
    ++summary.errors;
    const std::string what = "the journal " + DisplayPath(journal.Path()) + " cannot be " +
                             (anyCut ? "closed: " : "removed (nothing was cut): ");
    std::fprintf(err, "kovrin-cli: %s\n", FailureText(SystemFailure(code, what)).c_str());
  }
  summary.journalDropped = !journal.Kept();
  summary.journal = journal.Kept() ? journal.Path() : "";
  return journal.Kept();
}

}  // namespace kovrin::cli
