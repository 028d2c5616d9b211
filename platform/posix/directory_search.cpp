#include "platform/directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "platform/fault.h"
#include "platform/posix/errno_map.h"
#include "platform/wildcard.h"

// What a POSIX entry carries, in Windows terms: a directory has the directory bit,
// every other entry the archive bit Windows gives the files it creates; a symbolic
// link adds the reparse-point bit to what it leads to. Hidden, system, volume label and
// read-only are never set: a leading period is a naming habit, not an attribute.
// Entries Windows has no counterpart for (pipes, sockets, devices) and links that lead
// nowhere are not delivered: opening a pipe would block whoever reads the list.

namespace kovrin::platform {

namespace {

struct Search {
  DIR* dir = nullptr;
  std::string mask;
  ~Search() {
    if (dir != nullptr) ::closedir(dir);
  }
};

Search* S(void* handle) { return static_cast<Search*>(handle); }

std::uint32_t KindAttributes(mode_t mode, bool& deliverable) {
  deliverable = S_ISDIR(mode) || S_ISREG(mode);
  return S_ISDIR(mode) ? kAttrDirectory : kAttrArchive;
}

// The attributes of the entry name in dir; false when it is not delivered at all. The
// kind that readdir reports saves a stat for everything but links.
bool Describe(DIR* dir, const dirent& ent, std::uint32_t& attributes, bool& isLink) {
  isLink = false;
  bool deliverable = false;
  struct stat st {};
  switch (ent.d_type) {
    case DT_DIR: attributes = kAttrDirectory; return true;
    case DT_REG: attributes = kAttrArchive; return true;
    case DT_LNK: break;
    case DT_UNKNOWN:
      if (::fstatat(::dirfd(dir), ent.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      if (!S_ISLNK(st.st_mode)) {
        attributes = KindAttributes(st.st_mode, deliverable);
        return deliverable;
      }
      break;
    default: return false;
  }
  if (::fstatat(::dirfd(dir), ent.d_name, &st, 0) != 0) return false;  // leads nowhere
  isLink = true;
  attributes = KindAttributes(st.st_mode, deliverable) | kAttrReparsePoint;
  return deliverable;
}

ErrorCode NextEntry(Search& search, std::uint32_t attributeSet, FoundEntry& entry) {
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(search.dir);
    if (ent == nullptr) return errno == 0 ? kNoMoreFiles : posix::FromErrno(errno);
    if (!MatchesWildcard(ent->d_name, search.mask)) continue;
    std::uint32_t attributes = 0;
    bool isLink = false;
    if (!Describe(search.dir, *ent, attributes, isLink)) continue;
    if (!PassesAttributeFilter(attributes, attributeSet)) continue;
    entry.name.assign(ent->d_name);
    entry.attributes = attributes;
    entry.isLink = isLink;
    return kSuccess;
  }
}

}  // namespace

ErrorCode DirectorySearch::First(const std::string& pattern, std::uint32_t attributeSet, FoundEntry& entry) {
  Close();
  if (ErrorCode code = fault::Injected(Op::FindFirst)) return code;
  try {
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    auto search = std::make_unique<Search>();
    search->mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    search->dir = ::opendir(folder.c_str());
    if (search->dir == nullptr) {
      // Windows tells a missing folder (3) from a folder without a match (2).
      return errno == ENOENT ? posix::Because(kPathNotFound, ENOENT) : posix::FromErrno(errno);
    }
    attributeSet_ = attributeSet;
    handle_ = search.release();
    if (ErrorCode code = NextEntry(*S(handle_), attributeSet_, entry)) {
      Close();
      return code == kNoMoreFiles ? posix::Refusal(kFileNotFound, "no name matches") : code;
    }
    return kSuccess;
  } catch (const std::bad_alloc&) {
    Close();
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

ErrorCode DirectorySearch::Next(FoundEntry& entry) {
  if (!IsOpen()) return posix::Refusal(kInvalidParameter);
  if (ErrorCode code = fault::Injected(Op::FindNext)) return code;
  try {
    return NextEntry(*S(handle_), attributeSet_, entry);
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

void DirectorySearch::Close() {
  if (!IsOpen()) return;
  delete S(std::exchange(handle_, nullptr));
}

}  // namespace kovrin::platform
