#pragma once
// What the system keeps of a file in memory (its page cache), for a run that reads each
// page once: what was not there before the run is let go again after it, so that a
// scan of a whole site does not push out what the server keeps in memory. Only the
// POSIX backend includes this header.

#include <cstdint>

namespace kovrin::platform::posix {

// True when some of the open file fd (size bytes long) is in memory, or when the
// system cannot tell: cachestat (Linux 6.5), or else mincore on a mapping of it.
bool AnyCached(int fd, std::int64_t size);

// Lets go of what the system keeps in memory of fd (what is still to be written
// stays until it is written).
void LetGoOfCache(int fd);

}  // namespace kovrin::platform::posix
