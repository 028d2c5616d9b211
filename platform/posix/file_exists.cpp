#include "platform/file_exists.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/wildcard.h"

namespace kovrin::platform {

namespace {

// One stat: it answers both whether the name exists and what it is.
bool Describe(const std::string& path, FileKind& kind) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    kind = FileKind::Directory;
  } else if (S_ISREG(st.st_mode)) {
    kind = FileKind::Regular;
  } else {
    kind = FileKind::Special;
  }
  return true;
}

}  // namespace

FileKind ProbeFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return FileKind::Missing;
  FileKind kind = FileKind::Missing;
  // Here '*' and '?' are ordinary letters of a name: a page called "news*.html" is
  // itself, not the first name its mask would match.
  if (Describe(path, kind) || !HasWildcard(name)) return kind;

  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return FileKind::Missing;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (MatchesWildcard(entry->d_name, name)) {
      return Describe(folder + entry->d_name, kind) ? kind : FileKind::Missing;
    }
  }
  return FileKind::Missing;
}

}  // namespace kovrin::platform
