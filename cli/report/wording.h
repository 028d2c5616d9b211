#pragma once
// Counts and sizes as a person reads them in a summary line.

#include <cstdint>
#include <string>

namespace kovrin::cli {

// "1 page", "0 pages", "2 pages".
std::string Count(std::int64_t count, const char* one, const char* many);

// A size in the units the progress line uses (1 kB = 1000 bytes): "725 bytes",
// "1 byte", "2.3 kB", "52 kB", "1.1 GB"; one decimal below 10 of a unit.
std::string HumanSize(std::int64_t bytes);

}  // namespace kovrin::cli
