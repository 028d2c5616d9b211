#include "cli/journal/key.h"

#include <cstdio>

#include "cli/report/path_encoding.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/private_files.h"
#include "platform/remove_file.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

std::string Why(ErrorCode code) { return "error " + std::to_string(code) + ": " + platform::SystemErrorText(code); }

// Why a key file cannot be trusted, or "" when it can: whoever could change it could
// seal journals as this user.
std::string Exposure(const platform::Privacy& privacy) {
  if (!privacy.owned) return "it belongs to " + privacy.owner + ", not to you";
  if (privacy.othersCanWrite || privacy.othersCanRead) return "others can read or write it";
  if (!privacy.folderTrusted) return "its folder belongs to " + privacy.folderOwner;
  if (privacy.folderOpen) return "others can replace it in its folder";
  return "";
}

// A new key under a name of its own, then given the key's name unless another run
// was quicker: two first runs at once end up with one key.
ErrorCode MakeKey(const std::string& folder, const std::string& path, std::string& problem) {
  journal::Key key{};
  unsigned char suffix[4];
  if (!journal::RandomBytes(key.data(), key.size()) || !journal::RandomBytes(suffix, sizeof suffix)) {
    problem = "the system's random source gives nothing for a new journal key";
    return platform::kGenFailure;
  }
  char name[40];
  std::snprintf(name, sizeof name, "%s.new-%02x%02x%02x%02x", kKeyFileName, suffix[0], suffix[1], suffix[2], suffix[3]);
  const std::string temporary = InFolder(folder, name);
  platform::File file;
  ErrorCode code = file.CreateNew(temporary);
  if (code != kSuccess) {
    problem = "cannot make a journal key in " + DisplayPath(folder) + ": " + Why(code);
    return code;
  }
  code = file.Write(key.data(), static_cast<std::uint32_t>(key.size()));
  if (code == kSuccess) code = file.Flush();
  const ErrorCode closed = file.Close();
  if (code == kSuccess) code = closed;
  if (code == kSuccess) code = platform::RenameNoReplace(temporary, path);
  if (code == platform::kFileExists) {
    (void)platform::RemoveFile(temporary);
    return code;
  }
  if (code != kSuccess) {
    (void)platform::RemoveFile(temporary);
    problem = "cannot make a journal key in " + DisplayPath(folder) + ": " + Why(code);
    return code;
  }
  // The name must outlive a power loss as the journals sealed with it do.
  if (code = platform::FlushFolder(folder); code != kSuccess) {
    problem = "cannot flush the new journal key " + DisplayPath(path) + " to storage: " + Why(code);
  }
  return code;
}

}  // namespace

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || platform::IsSeparator(folder.back())) return folder + name;
  return folder + platform::PathSeparator() + name;
}

ErrorCode LoadJournalKey(const std::string& folder, bool create, journal::Key& key, std::string& problem) {
  const std::string path = InFolder(folder, kKeyFileName);
  for (int round = 0; round < 3; ++round) {
    platform::File file;
    platform::Privacy privacy;
    ErrorCode code = file.OpenPrivate(path, false, privacy);
    if (code == platform::kFileNotFound && create) {
      code = MakeKey(folder, path, problem);
      if (code == kSuccess || code == platform::kFileExists) continue;  // read it back
      return code;
    }
    if (code == platform::kFileNotFound || code == platform::kPathNotFound) {
      problem = "there is no journal key in " + DisplayPath(folder) +
                ": this user has not written a journal on this machine (the key is made by the first repair "
                "that keeps a journal)";
      return code;
    }
    if (code != kSuccess) {
      problem = "the journal key " + DisplayPath(path) + " cannot be opened: " + Why(code);
      return code;
    }
    if (const std::string exposure = Exposure(privacy); !exposure.empty()) {
      problem = "the journal key " + DisplayPath(path) + " is not private: " + exposure +
                "; whoever can change it can forge journals. Remove it (journals sealed with it can then no "
                "longer be undone) and let the next repair make a new one";
      return platform::kAccessDenied;
    }
    std::int64_t length = -1;
    std::uint32_t got = 0;
    code = file.Length(length);
    if (code == kSuccess && length == static_cast<std::int64_t>(key.size())) {
      code = file.Read(key.data(), static_cast<std::uint32_t>(key.size()), got);
    }
    if (code != kSuccess) {
      problem = "the journal key " + DisplayPath(path) + " cannot be read: " + Why(code);
      return code;
    }
    if (got != key.size()) {
      problem = "the journal key " + DisplayPath(path) + " is damaged (" + std::to_string(length) + " bytes, not " +
                std::to_string(key.size()) +
                "); journals sealed with it can no longer be checked. Remove it to let the next repair make a "
                "new one";
      return platform::kInvalidParameter;
    }
    return kSuccess;
  }
  problem = "the journal key " + DisplayPath(path) + " keeps changing while it is read";
  return platform::kSharingViolation;
}

}  // namespace kovrin::cli
