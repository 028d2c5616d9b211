#pragma once
// The time of a report line, as a watch gives it: UTC, to the millisecond.

#include <chrono>
#include <string>

namespace kovrin::cli {

// "2026-12-16T15:20:01.123Z".
std::string TimeStamp(std::chrono::system_clock::time_point when);

}  // namespace kovrin::cli
