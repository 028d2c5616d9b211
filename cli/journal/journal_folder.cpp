#include "cli/journal/journal_folder.h"

#include <cstdlib>

#include "cli/report/path_encoding.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/private_files.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

// The place as base (which exists) and the folders below it to make.
ErrorCode Place(std::string& base, std::string& below, std::string& problem) {
  if (std::string folder = ChosenJournalFolder(); !folder.empty()) {
    while (folder.size() > 1 && platform::IsSeparator(folder.back())) folder.pop_back();
    base = platform::FolderOf(folder);
    below = folder.substr(base.size());
    while (base.size() > 1 && platform::IsSeparator(base.back())) base.pop_back();
    if (base.empty()) base.assign(1, '.');
    if (below.empty()) {
      // A bare root or drive: nothing below it to make.
      below.clear();
      base = folder;
    }
    return kSuccess;
  }
  const ErrorCode code = platform::DefaultJournalFolder(base, below);
  if (code != kSuccess) {
    problem = std::string("the journal folder has no place: neither the home folder nor the state folder is known (") +
              platform::SystemErrorText(code) + "); set " + kJournalFolderVariable +
              " to a folder of your own, name a journal with --journal, or repair with --no-journal";
  }
  return code;
}

std::string Joined(const std::string& base, const std::string& below) {
  if (below.empty()) return base;
  if (!base.empty() && platform::IsSeparator(base.back())) return base + below;
  return base + platform::PathSeparator() + below;
}

}  // namespace

std::string ChosenJournalFolder() {
  const char* chosen = std::getenv(kJournalFolderVariable);
  return chosen == nullptr ? "" : chosen;
}

ErrorCode LocateJournalFolder(std::string& folder, std::string& problem) {
  std::string base, below;
  if (const ErrorCode code = Place(base, below, problem); code != kSuccess) return code;
  folder = Joined(base, below);
  return kSuccess;
}

ErrorCode MakeJournalFolder(std::string& folder, std::string& problem) {
  std::string base, below;
  if (const ErrorCode code = Place(base, below, problem); code != kSuccess) return code;
  std::string atFault, why;
  const ErrorCode code = platform::MakePrivateFolder(base, below, atFault, why);
  folder = Joined(base, below);
  if (code != kSuccess) {
    problem = "the journal folder " + DisplayPath(folder) + " cannot be used: " + DisplayPath(atFault) + " " + why +
              " (error " + std::to_string(code) + ": " + platform::SystemErrorText(code) + "). Set it right, set " +
              kJournalFolderVariable + " to a folder of your own, or repair with --no-journal";
  }
  return code;
}

}  // namespace kovrin::cli
