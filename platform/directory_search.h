#pragma once
// The directory search: the entries of one folder whose names match a wildcard mask,
// in the order the system lists them, filtered by their attributes. The search closes
// itself when the object goes, so a walk that keeps one object per pass never holds
// more than one search open.

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// The attribute bits of an entry, with their Windows values.
inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrVolumeLabel = 0x8;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

// The bits that exclude an entry from a search whose attribute set lacks them; every
// other bit (read-only, archive, ...) never excludes anything.
inline constexpr std::uint32_t kAttrExcluding = kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrDirectory;

// True when an entry with these attributes is delivered by a search given this set.
constexpr bool PassesAttributeFilter(std::uint32_t attributes, std::uint32_t attributeSet) {
  return (attributes & kAttrExcluding & ~attributeSet) == 0;
}

struct FoundEntry {
  std::string name;
  std::uint32_t attributes = 0;
  // The entry stands for another place: a symbolic link or a junction. A walk must
  // not descend into such a directory, or a link loop would make it endless.
  bool isLink = false;

  bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
};

class DirectorySearch {
 public:
  DirectorySearch() = default;
  ~DirectorySearch();
  DirectorySearch(DirectorySearch&& other) noexcept;
  DirectorySearch& operator=(DirectorySearch&& other) noexcept;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Starts a search of pattern, a folder followed by a wildcard mask ("dir\*.htm"),
  // and delivers its first entry that passes the filter with attributeSet. Fails
  // (with nothing open) when the folder is missing or unreadable, or nothing passes.
  ErrorCode First(const std::string& pattern, std::uint32_t attributeSet, FoundEntry& entry);
  // The next entry that passes the filter; kNoMoreFiles after the last.
  ErrorCode Next(FoundEntry& entry);
  void Close();

  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;  // a search HANDLE on Windows, the backend's own state elsewhere
  std::uint32_t attributeSet_ = 0;
};

}  // namespace kovrin::platform
