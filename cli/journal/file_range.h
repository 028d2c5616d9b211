#pragma once
// A run of bytes read from an open file in bounded chunks and handed on piece by
// piece: pages and journal records are never held whole.

#include <cstdint>
#include <functional>

#include "platform/file.h"

namespace kovrin::cli {

// Takes one piece; a non-zero code stops the reading and is returned.
using ByteSink = std::function<platform::ErrorCode(const char* data, std::size_t size)>;

// Reads count bytes from the file's current position into sink. kHandleEof when the
// file ends first (after the bytes there were), the system's code when a read fails.
platform::ErrorCode ReadRange(platform::File& file, std::int64_t count, const ByteSink& sink);

}  // namespace kovrin::cli
