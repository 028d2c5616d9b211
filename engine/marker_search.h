#pragma once
// The three searches the repair rules make in a page, from one reading of it: the
// infection marker, then (on an infected page) the document end tag, then (when the
// page has no end tag) the payload marker. The answers are those of the three
// FindInFile searches the window makes one after the other, each of which reads the
// page again.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

namespace kovrin {

struct MarkerTexts {
  std::string infection;
  std::string endTag;
  std::string payload;
};

// What the three searches answer: the offset of each text's first occurrence, letter
// case folded, or -1. endTag is -1 (not asked) on a page without the infection marker,
// and payload -1 (not asked) unless the page has the infection marker and no end tag.
struct MarkerOffsets {
  std::int32_t infection = -1;
  std::int32_t endTag = -1;
  std::int32_t payload = -1;
};

class MarkerSearch {
 public:
  // The repair rules' markers.
  MarkerSearch();
  // Other texts in the same roles (for tests): each is looked for up to its first NUL,
  // and must be shorter than kChunkSize (Exception otherwise, as FindInFile raises).
  explicit MarkerSearch(MarkerTexts texts);
  ~MarkerSearch();
  MarkerSearch(const MarkerSearch&) = delete;
  MarkerSearch& operator=(const MarkerSearch&) = delete;

  // Searches the open file from its first byte (it must stand there, as right after
  // the open), reading each byte once plus the overlap at each chunk boundary. The
  // errors are FindInFile's (EInOutError, EOutOfMemory). bytesRead, when given, grows
  // by the bytes read. Safe to call from several threads at once.
  MarkerOffsets Find(platform::File& file, std::int64_t* bytesRead = nullptr) const;

 private:
  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

}  // namespace kovrin
