#include "cli/journal/trust.h"

#include <vector>

#include "cli/report/path_encoding.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"
#include "platform/path.h"
#include "platform/private_files.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

JournalOpening Refuse(std::string message) {
  JournalOpening opening;
  opening.refused = true;
  opening.message = std::move(message);
  return opening;
}

JournalOpening Failed(ErrorCode code, std::string message) {
  JournalOpening opening;
  opening.code = code;
  opening.message = std::move(message);
  return opening;
}

std::string FolderName(const std::string& path) {
  const std::string folder = platform::FolderOf(path);
  return DisplayPath(folder.empty() ? "." : folder);
}

}  // namespace

std::string JournalHolder(const std::string& path) {
  std::vector<std::string> arguments;
  const std::int64_t pid = platform::LockHolder(path, arguments);
  if (pid <= 0) return "another kovrin-cli (a repair or watch still writing it, or an undo)";
  // The command is the first word after the program's own name that is one.
  std::string command = "kovrin-cli";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "watch" || word == "repair" || word == "undo") {
      command = word;
      break;
    }
  }
  return "a running " + command + " (process " + std::to_string(pid) + ")";
}

JournalOpening OpenOwnJournal(const std::string& path, bool write, platform::File& file) {
  switch (platform::ProbeFile(path)) {
    case platform::FileKind::Directory:
      return Failed(kSuccess,
                    "is a folder, not a journal: name one of the journals in it (kovrin-cli journals lists the "
                    "journal folder), or undo the newest with --last");
    case platform::FileKind::Special:
      return Failed(kSuccess, "is not a regular file (a device, pipe or socket); not opened");
    case platform::FileKind::Missing:
    case platform::FileKind::Regular: break;
  }
  platform::Privacy privacy;
  ErrorCode code = file.OpenPrivate(path, write, privacy);
  bool writable = write && code == kSuccess;
  // A journal on a medium that cannot be written is still read; its undo is not noted.
  if (write && code == platform::kAccessDenied) {
    code = file.OpenPrivate(path, false, privacy);
  }
  switch (code) {
    case kSuccess: break;
    case platform::kFileNotFound:
    case platform::kPathNotFound:
      return Failed(code, "cannot be found: " + platform::SystemErrorText(code) +
                              "; kovrin-cli journals lists the journals in the journal folder");
    case platform::kStoppedOnSymlink:
      return Failed(code, "is a symbolic link; name the journal itself, which is never reached through a link");
    case platform::kSharingViolation: {
      JournalOpening opening = Failed(code, "is in use by " + JournalHolder(path) +
                                                ": a journal is read and undone only once the run writing it has "
                                                "ended; try again then");
      opening.inUse = true;
      return opening;
    }
    default: return Failed(code, "cannot be opened: " + platform::SystemErrorText(code));
  }
  if (!privacy.owned) {
    file.Close();
    return Refuse("belongs to " + privacy.owner + ", not to you (" + privacy.user +
                  "): undo acts only on journals you wrote yourself; " + privacy.owner + " can undo it");
  }
  if (privacy.othersCanWrite) {
    file.Close();
    return Refuse(
        "can be written by others, who could have changed it: undo acts only on a journal that nobody else can "
        "write (kovrin-cli writes them for their owner alone)");
  }
  if (!privacy.folderTrusted || privacy.folderOpen) {
    file.Close();
    const std::string who =
        privacy.folderTrusted ? "others can put files in it" : "it belongs to " + privacy.folderOwner;
    return Refuse("lies in " + FolderName(path) + ", where someone else could have put it (" + who +
                  "): move it into your journal folder (kovrin-cli journals shows which) and undo it from there");
  }
  JournalOpening opening;
  opening.opened = true;
  opening.writable = writable;
  return opening;
}

}  // namespace kovrin::cli
