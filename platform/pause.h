#pragma once

#include <cstdint>

namespace kovrin::platform {

// Suspends the calling thread for at least the given number of milliseconds.
void Pause(std::uint32_t milliseconds);

}  // namespace kovrin::platform
