#pragma once

#include <string>

namespace kovrin::platform {

// What a name leads to, as far as the repair and the clean-up care.
enum class FileKind {
  Missing,
  Directory,
  Regular,
  Special,  // a device, pipe or socket: opening some of them has effects of their own
};

// The existence test with the kind of what it found. The name is taken literally
// first; only when nothing has that name does a last component holding '?' or '*'
// act as a mask, and the first entry of the folder that matches it is the one
// described, as the Windows directory search delivers it. A link counts as what it
// leads to.
FileKind ProbeFile(const std::string& path);

// True only when path names an existing entry that is not a directory.
inline bool FileExists(const std::string& path) {
  const FileKind kind = ProbeFile(path);
  return kind == FileKind::Regular || kind == FileKind::Special;
}

}  // namespace kovrin::platform
