#pragma once
// What a cut would take, shown by its ends: enough to recognise the worm's script, or
// the page text the payload rule takes with it.

#include <cstdint>

#include "cli/page_report.h"
#include "engine/page_search.h"

namespace kovrin::cli {

// Bytes shown at each end; a part of up to twice as many is shown whole.
inline constexpr std::uint32_t kShownCutBytes = 48;

// The first and last bytes of [cut, length) of the open page. An end is not split in
// the middle of a UTF-8 character, so that text stays text. Raises EInOutError.
CutBytes ReadCutBytes(PageSearch& page, std::int64_t cut, std::int64_t length);

}  // namespace kovrin::cli
