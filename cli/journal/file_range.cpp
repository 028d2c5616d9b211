#include "cli/journal/file_range.h"

#include <algorithm>
#include <vector>

namespace kovrin::cli {

namespace {
constexpr std::int64_t kChunk = 128 * 1024;
}

platform::ErrorCode ReadRange(platform::File& file, std::int64_t count, const ByteSink& sink) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min(count, kChunk)));
  while (count > 0) {
    const auto want = static_cast<std::uint32_t>(std::min(count, kChunk));
    std::uint32_t got = 0;
    if (const platform::ErrorCode code = file.Read(buffer.data(), want, got); code != platform::kSuccess) return code;
    if (got > 0) {
      if (const platform::ErrorCode code = sink(buffer.data(), got); code != platform::kSuccess) return code;
    }
    if (got < want) return platform::kHandleEof;
    count -= got;
  }
  return platform::kSuccess;
}

}  // namespace kovrin::cli
