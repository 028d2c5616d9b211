#include "engine/find_in_file.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "engine/chunked_read.h"
#include "engine/exceptions.h"
#include "engine/folded_search.h"
#include "platform/upper_case.h"

namespace kovrin {

namespace {

std::unique_ptr<unsigned char[]> Allocate(std::size_t size) {
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
  if (!block) throw EOutOfMemory();
  return block;
}

// Holes of a sparse file are worth skipping only when there is more to read than one
// chunk: asking for the data ranges costs calls of its own.
constexpr std::int64_t kHoleSkipFrom = kChunkSize;

struct Scan {
  platform::File& file;
  std::int32_t overlap;
  unsigned char* buffer;
  const ChunkLook& look;
  std::int64_t length;
  std::int64_t bytesRead = 0;
  bool over = false;  // the look wants no more, or the file ends sooner than it did

  // [start, end), read chunk by chunk, each chunk after the first starting a whole
  // overlap back so that an occurrence across the boundary lies whole in it. The file
  // is positioned at start.
  void Range(std::int64_t start, std::int64_t end) {
    std::int64_t position = start;
    std::int64_t remaining = end - start;
    while (remaining > 0) {
      const std::int64_t wanted = remaining < kSearchBufferSize ? remaining : kChunkSize;
      std::uint32_t got = 0;
      RaiseIfFailed(file.Read(buffer, static_cast<std::uint32_t>(wanted), got));
      bytesRead += got;
      buffer[got] = 0;
      const bool shrunk = got < static_cast<std::uint64_t>(wanted);
      const bool last = shrunk || (wanted == remaining && end == length);
      if (look(buffer, got, position, last) || shrunk) {
        over = true;
        return;
      }
      remaining -= got;
      position += got;
      if (remaining > 0) {
        position -= overlap;
        remaining += overlap;
        RaiseIfFailed(file.Seek(position));
      }
    }
  }
};

}  // namespace

std::int64_t ReadInChunks(platform::File& file, std::int32_t overlap, unsigned char* buffer, const ChunkLook& look) {
  std::int64_t length = 0;
  RaiseIfFailed(file.Length(length));
  if (length > std::numeric_limits<std::int32_t>::max()) {
    throw EInOutError(platform::kFileTooLarge);
  }
  Scan scan{file, overlap, buffer, look, length};
  if (!file.MayHaveHoles() || length <= kHoleSkipFrom) {
    scan.Range(0, length);
  } else {
    // Holes read as NUL bytes, and no occurrence spans a NUL: only the stored data
    // needs reading, range by range.
    std::int64_t from = 0;
    while (!scan.over && from < length) {
      std::int64_t data = 0, end = 0;
      RaiseIfFailed(file.NextDataRange(from, data, end));
      if (data >= end) break;
      RaiseIfFailed(file.Seek(data));
      scan.Range(data, end);
      from = end;
    }
  }
  return scan.bytesRead;
}

std::int32_t FindInOpenFile(platform::File& file, const std::string& pattern, bool exactCase, std::int64_t* bytesRead) {
  if (pattern.empty()) return -1;
  // A full chunk must move the search on by chunk size - pattern length bytes.
  if (pattern.size() >= static_cast<std::size_t>(kChunkSize)) {
    throw Exception("Search text too long");
  }
  std::unique_ptr<unsigned char[]> patternCopy = Allocate(pattern.size() + 1);
  std::memcpy(patternCopy.get(), pattern.data(), pattern.size());
  patternCopy[pattern.size()] = 0;
  if (!exactCase) platform::UpperCase(reinterpret_cast<char*>(patternCopy.get()), pattern.size());
  std::unique_ptr<unsigned char[]> buffer = Allocate(kSearchBufferSize);

  // The text is NUL-terminated: it is looked for up to its first NUL, if it holds one.
  const std::size_t searched = std::strlen(reinterpret_cast<const char*>(patternCopy.get()));
  const FoldedSearch search(patternCopy.get(), searched,
                            exactCase ? FoldedSearch::Identity() : platform::UpperCaseTable());

  std::int32_t result = -1;
  const auto look = [&](const unsigned char* chunk, std::size_t size, std::int64_t position, bool) {
    // The pattern holds no NUL, so no occurrence can span one: the chunk is searched
    // whole, with the result its NUL-separated segments would give one by one.
    const std::ptrdiff_t found = search.Find(chunk, size);
    if (found < 0) return false;
    result = static_cast<std::int32_t>(position + found);
    return true;
  };
  const std::int64_t read = ReadInChunks(file, static_cast<std::int32_t>(pattern.size()), buffer.get(), look);
  if (bytesRead != nullptr) *bytesRead += read;
  return result;
}

std::int32_t FindInFile(const std::string& path, const std::string& pattern, bool exactCase) {
  if (pattern.empty() || path.empty()) return -1;
  if (pattern.size() >= static_cast<std::size_t>(kChunkSize)) {
    throw Exception("Search text too long");  // before the file is opened
  }
  platform::File file;
  RaiseIfFailed(file.OpenRead(path));
  const std::int32_t result = FindInOpenFile(file, pattern, exactCase);
  RaiseIfFailed(file.Close());
  return result;
}

}  // namespace kovrin
