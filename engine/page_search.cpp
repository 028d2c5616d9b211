#include "engine/page_search.h"

#include "engine/exceptions.h"
#include "engine/find_in_file.h"

namespace kovrin {

PageSearch::PageSearch(const std::string& path) {
  if (path.empty()) throw EInOutError(platform::kFileNotFound);
  RaiseIfFailed(file_.OpenRead(path));
}

PageSearch::PageSearch(const platform::Folder& folder, const std::string& relative) {
  if (relative.empty()) throw EInOutError(platform::kFileNotFound);
  RaiseIfFailed(folder.OpenRead(relative, file_));
}

// Right after the open the file stands at its start already: no call to say so.
void PageSearch::Rewind() {
  if (!atStart_) RaiseIfFailed(file_.Seek(0));
  atStart_ = false;
}

std::int32_t PageSearch::Find(const std::string& pattern) {
  if (pattern.empty()) return -1;
  Rewind();
  const std::int32_t found = FindInOpenFile(file_, pattern, false, &bytesRead_);
  if (found >= 0) TakeIdentity();
  return found;
}

MarkerOffsets PageSearch::FindMarkers(const MarkerSearch& markers) {
  Rewind();
  const MarkerOffsets found = markers.Find(file_, &bytesRead_);
  if (found.infection >= 0) TakeIdentity();
  return found;
}

const platform::FileIdentity& PageSearch::Identity() {
  if (file_.IsOpen()) TakeIdentity();
  return identity_;
}

// Once per page: asking costs a call on some systems, and a clean page never needs it.
void PageSearch::TakeIdentity() {
  if (identityTaken_) return;
  RaiseIfFailed(file_.Identity(identity_));
  identityTaken_ = true;
}

std::string PageSearch::ReadAt(std::int64_t offset, std::uint32_t count) {
  RaiseIfFailed(file_.Seek(offset));
  atStart_ = false;
  std::string bytes(count, '\0');
  std::uint32_t done = 0;
  RaiseIfFailed(file_.Read(bytes.data(), count, done));
  bytes.resize(done);
  return bytes;
}

void PageSearch::Close() { RaiseIfFailed(file_.Close()); }

const char* OpenRefusal(platform::ErrorCode code) {
  switch (code) {
    case platform::kStoppedOnSymlink: return "a link or junction lies on its path";
    case platform::kReparsePointEncountered: return "is itself a link or junction";
    case platform::kDirectoryNotSupported: return "is a folder, not a page";
    case platform::kCantAccessFile: return "is not a regular file (a device, pipe or socket)";
    case platform::kBadPathname: return "does not lie below the folder named";
    default: return nullptr;
  }
}

}  // namespace kovrin
