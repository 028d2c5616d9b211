#include "platform/file_exists.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/wildcard.h"

namespace kovrin::platform {

namespace {

bool IsFileNotDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool FileExists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  if (!HasWildcard(name)) return IsFileNotDirectory(path);

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (MatchesWildcard(entry->d_name, name)) return IsFileNotDirectory(folder + entry->d_name);
  }
  return false;
}

}  // namespace kovrin::platform
