#include "engine/marker_search.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "engine/chunked_read.h"
#include "engine/exceptions.h"
#include "engine/find_in_file.h"
#include "engine/folded_search.h"
#include "engine/markers.h"
#include "platform/upper_case.h"

namespace kovrin {

namespace {

// One text prepared for the search, folded once: looked for up to its first NUL, as
// FindInFile looks for it.
struct Text {
  std::string folded;
  std::optional<FoldedSearch> search;

  explicit Text(const std::string& text) : folded(text.c_str()) {
    if (text.size() >= static_cast<std::size_t>(kChunkSize)) throw Exception("Search text too long");
    platform::UpperCase(folded.data(), folded.size());
    search.emplace(reinterpret_cast<const unsigned char*>(folded.data()), folded.size(), platform::UpperCaseTable());
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // The answer so far, or the first occurrence in this chunk.
  void Look(const unsigned char* chunk, std::size_t size, std::int64_t position, std::int32_t& answer) const {
    if (answer >= 0) return;
    const std::ptrdiff_t found = search->Find(chunk, size);
    if (found >= 0) answer = static_cast<std::int32_t>(position + found);
  }
};

}  // namespace

struct MarkerSearch::Prepared {
  Text infection, endTag, payload;
  // Every occurrence of the longest text must lie whole in some chunk.
  std::int32_t overlap;

  explicit Prepared(const MarkerTexts& texts)
      : infection(texts.infection),
        endTag(texts.endTag),
        payload(texts.payload),
        overlap(static_cast<std::int32_t>(
            std::max({texts.infection.size(), texts.endTag.size(), texts.payload.size(), std::size_t{1}}))) {}
};

MarkerSearch::MarkerSearch() : MarkerSearch(MarkerTexts{kInfectionMarker, kDocumentEndTag, kPayloadMarker}) {}

MarkerSearch::MarkerSearch(MarkerTexts texts) : prepared_(std::make_unique<Prepared>(texts)) {}

MarkerSearch::~MarkerSearch() = default;

MarkerOffsets MarkerSearch::Find(platform::File& file, std::int64_t* bytesRead) const {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kSearchBufferSize]);
  if (!buffer) throw EOutOfMemory();
  const Prepared& p = *prepared_;
  MarkerOffsets found;
  const auto look = [&](const unsigned char* chunk, std::size_t size, std::int64_t position, bool last) {
    p.infection.Look(chunk, size, position, found.infection);
    // The end tag and the payload marker matter only on an infected page. A chunk is
    // not read again, so each is searched for them while the page may still turn out
    // infected; the last one only when it has. The payload marker matters only while
    // no end tag has shown.
    if (found.infection >= 0 || !last) {
      p.endTag.Look(chunk, size, position, found.endTag);
      if (found.endTag < 0) p.payload.Look(chunk, size, position, found.payload);
    }
    return found.infection >= 0 && found.endTag >= 0;
  };
  const std::int64_t read = ReadInChunks(file, p.overlap, buffer.get(), look);
  if (bytesRead != nullptr) *bytesRead += read;
  // What the window's searches would not have asked.
  if (found.infection < 0) found.endTag = -1;
  if (found.infection < 0 || found.endTag >= 0) found.payload = -1;
  return found;
}

}  // namespace kovrin
