#pragma once

#include <string>

#include "platform/error.h"
#include "platform/file.h"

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
// leads to. For Missing, why (when given) receives the reason as the system gave it:
// nothing has the name (2, or 3 when a folder on the way is missing), or the name could
// not be looked at (a folder on the way that may not be searched, a path too long);
// its cause is kept for SystemErrorText.
FileKind ProbeFile(const std::string& path, ErrorCode* why = nullptr);

// The same; where the system tells it with the same look (POSIX), leadsTo receives the
// volume and index of what the name leads to, and is left as it is elsewhere.
FileKind ProbeFile(const std::string& path, ErrorCode* why, FileIdentity* leadsTo);

// True only when path names an existing entry that is not a directory.
inline bool FileExists(const std::string& path) {
  const FileKind kind = ProbeFile(path);
  return kind == FileKind::Regular || kind == FileKind::Special;
}

}  // namespace kovrin::platform
