#include "engine/find_in_file.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "engine/exceptions.h"
#include "engine/folded_search.h"
#include "platform/file.h"
#include "platform/upper_case.h"

namespace kovrin {

namespace {

void Check(platform::ErrorCode code) {
  if (code != platform::kSuccess) throw EInOutError(code);
}

std::unique_ptr<unsigned char[]> Allocate(std::size_t size) {
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
  if (!block) throw EOutOfMemory();
  return block;
}

}  // namespace

std::int32_t FindInFile(const std::string& path, const std::string& pattern, bool exactCase) {
  if (pattern.empty() || path.empty()) return -1;
  // A full chunk must move the search on by chunk size - pattern length bytes.
  if (pattern.size() >= static_cast<std::size_t>(kChunkSize)) {
    throw Exception("Search text too long");
  }
  const auto patternLength = static_cast<std::int32_t>(pattern.size());

  // Declared before the file so that, on every way out, the file is closed first.
  std::unique_ptr<unsigned char[]> patternCopy;
  std::unique_ptr<unsigned char[]> buffer;
  platform::File file;
  Check(file.OpenRead(path));

  patternCopy = Allocate(pattern.size() + 1);
  std::memcpy(patternCopy.get(), pattern.data(), pattern.size());
  patternCopy[pattern.size()] = 0;
  if (!exactCase) platform::UpperCase(reinterpret_cast<char*>(patternCopy.get()), pattern.size());
  buffer = Allocate(kSearchBufferSize);

  // The text is NUL-terminated: it is looked for up to its first NUL, if it holds one.
  const std::size_t searched = std::strlen(reinterpret_cast<const char*>(patternCopy.get()));
  const FoldedSearch search(patternCopy.get(), searched,
                            exactCase ? FoldedSearch::Identity() : platform::UpperCaseTable());

  std::int64_t fileLength = 0;
  Check(file.Length(fileLength));
  if (fileLength > std::numeric_limits<std::int32_t>::max()) {
    throw EInOutError(platform::kFileTooLarge);
  }
  const auto length = static_cast<std::int32_t>(fileLength);

  std::int32_t result = -1;
  std::int32_t remaining = length;
  while (remaining > 0) {
    const std::int32_t wanted = remaining < kSearchBufferSize ? remaining : kChunkSize;
    std::uint32_t got = 0;
    Check(file.Read(buffer.get(), static_cast<std::uint32_t>(wanted), got));
    buffer[got] = 0;

    // The pattern holds no NUL, so no occurrence can span one: the chunk is searched
    // whole, with the result its NUL-separated segments would give one by one.
    const std::ptrdiff_t found = search.Find(buffer.get(), got);
    if (found >= 0) {
      result = (length - remaining) + static_cast<std::int32_t>(found);
      break;
    }
    // Short only at the end of the file: it shrank since its length was taken.
    if (got < static_cast<std::uint32_t>(wanted)) break;

    remaining -= static_cast<std::int32_t>(got);
    if (remaining > 0) {
      // The next chunk starts a whole pattern length back, so that an occurrence
      // across the boundary lies whole in it.
      std::int64_t position = 0;
      Check(file.Position(position));
      Check(file.Seek(position - patternLength));
      remaining += patternLength;
    }
  }

  Check(file.Close());
  return result;
}

}  // namespace kovrin
