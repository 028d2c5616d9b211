#include "platform/file_exists.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/posix/errno_map.h"
#include "platform/wildcard.h"

namespace kovrin::platform {

namespace {

// One stat: it answers both whether the name exists and what it is.
bool Describe(const std::string& path, FileKind& kind, ErrorCode& why, FileIdentity* leadsTo) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = posix::FromErrno(errno);
    return false;
  }
  if (leadsTo != nullptr) {
    leadsTo->volume = static_cast<std::uint64_t>(st.st_dev);
    leadsTo->index = static_cast<std::uint64_t>(st.st_ino);
  }
  if (S_ISDIR(st.st_mode)) {
    kind = FileKind::Directory;
  } else if (S_ISREG(st.st_mode)) {
    kind = FileKind::Regular;
  } else {
    kind = FileKind::Special;
  }
  return true;
}

FileKind Probe(const std::string& path, ErrorCode& why, FileIdentity* leadsTo) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  FileKind kind = FileKind::Missing;
  if (name.empty()) {
    why = posix::Refusal(kFileNotFound, "the name ends in a folder separator: no file has it");
    return kind;
  }
  // Here '*' and '?' are ordinary letters of a name: a page called "news*.html" is
  // itself, not the first name its mask would match.
  if (Describe(path, kind, why, leadsTo) || !HasWildcard(name)) return kind;

  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    why = posix::FromErrno(errno);
    return kind;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (MatchesWildcard(entry->d_name, name)) {
      Describe(folder + entry->d_name, kind, why, leadsTo);
      return kind;
    }
  }
  return kind;  // no name matches either: the stat's reason stands
}

}  // namespace

FileKind ProbeFile(const std::string& path, ErrorCode* why, FileIdentity* leadsTo) {
  ErrorCode reason = kSuccess;
  const FileKind kind = Probe(path, reason, leadsTo);
  if (why != nullptr) *why = kind == FileKind::Missing ? reason : kSuccess;
  return kind;
}

FileKind ProbeFile(const std::string& path, ErrorCode* why) { return ProbeFile(path, why, nullptr); }

}  // namespace kovrin::platform
