#pragma once
// One page opened for the searches of the repair rules: every marker is looked for
// through the same read handle, and what the file was when it was opened is kept, so
// that a cut can make sure it reaches this file and no other.

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace kovrin {

class PageSearch {
 public:
  // Opens path for reading; raises EInOutError as FindInFile does when it cannot.
  explicit PageSearch(const std::string& path);

  // The offset of the first occurrence of pattern, letter case folded: FindInFile's
  // answer and errors, without opening the file again.
  std::int32_t Find(const std::string& pattern);

  // The file as the search found it, taken when a search first finds its pattern (an
  // infected page's identity, while the page is open): the cut must find it the same.
  // Empty when nothing was found and it was not asked for while the page was open.
  const platform::FileIdentity& Identity();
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
  void TakeIdentity();

  platform::File file_;
  platform::FileIdentity identity_;
  bool identityTaken_ = false;
  bool atStart_ = true;
  std::int64_t bytesRead_ = 0;
};

}  // namespace kovrin
