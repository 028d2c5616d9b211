#pragma once
// One page opened for the searches of the repair rules: every marker is looked for
// through the same read handle, and what the file was when it was opened is kept, so
// that a cut can make sure it reaches this file and no other.

#include <cstdint>
#include <string>

#include "engine/marker_search.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace kovrin {

class PageSearch {
 public:
  // Opens path for reading; raises EInOutError as FindInFile does when it cannot.
  explicit PageSearch(const std::string& path);
  // Opens the page at relative below a held folder, never through a link, and only a
  // regular file; raises EInOutError with the open's code when it cannot (see
  // OpenRefusal for the codes that are the program's own).
  PageSearch(const platform::Folder& folder, const std::string& relative);

  // The offset of the first occurrence of pattern, letter case folded: FindInFile's
  // answer and errors, without opening the file again.
  std::int32_t Find(const std::string& pattern);
  // The three markers' answers from one reading of the page.
  MarkerOffsets FindMarkers(const MarkerSearch& markers);

  // The file as the search found it, taken when a search first finds its pattern (an
  // infected page's identity, while the page is open): the cut must find it the same.
  // Empty when nothing was found and it was not asked for while the page was open.
  const platform::FileIdentity& Identity();
  // The page is read once: what its reading brings into the system's memory is let go
  // when it is closed, unless some of it was there before (see File::LeaveCacheAsFound).
  void LeaveCacheAsFound() { file_.LeaveCacheAsFound(); }
  // Bytes read by the searches so far.
  std::int64_t BytesRead() const { return bytesRead_; }
  // Up to count bytes from offset on, through the same handle (fewer at the end of the
  // file): what a cut would take, for a person to look at. Not counted as searched.
  // Raises EInOutError as a search does.
  std::string ReadAt(std::int64_t offset, std::uint32_t count);
  // Lets go of the file; the cut's exclusive open needs it closed. Raises EInOutError
  // when the close fails, as FindInFile does.
  void Close();

 private:
  void Rewind();
  void TakeIdentity();

  platform::File file_;
  platform::FileIdentity identity_;
  bool identityTaken_ = false;
  bool atStart_ = true;
  std::int64_t bytesRead_ = 0;
};

// Why an open below a held folder was refused, in a few words, where the refusal is
// the program's own: a link or junction on the way or as the name itself, a folder or
// a device, pipe or socket where a page was, a name outside the folder. nullptr for
// the system's own refusals, which its error text tells.
const char* OpenRefusal(platform::ErrorCode code);

}  // namespace kovrin
