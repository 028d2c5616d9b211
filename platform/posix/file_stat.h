#pragma once
// What the POSIX backend reads from a file's status. Only the POSIX backend includes
// this header.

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
  identity.owner = static_cast<std::int64_t>(st.st_uid);
  return identity;
}

// Fewer 512-byte blocks stored than the length needs: the file has holes.
inline bool HasHoles(const struct stat& st) { return std::int64_t{st.st_blocks} * 512 < st.st_size; }

// No write bit for anyone is what Windows (and Wine) calls read-only; root gets
// through open() regardless, so the refusal is made here.
inline bool ReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

}  // namespace kovrin::platform::posix
