#pragma once
// What an fstat tells of a file, as the platform layer keeps it.

#include <sys/stat.h>

#include "platform/file.h"

namespace kovrin::platform::posix {

inline FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  identity.size = st.st_size;
  identity.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  identity.links = static_cast<std::uint32_t>(st.st_nlink);
  return identity;
}

// Fewer 512-byte blocks stored than the length needs: the file has holes.
inline bool HasHoles(const struct stat& st) { return std::int64_t{st.st_blocks} * 512 < st.st_size; }

}  // namespace kovrin::platform::posix
