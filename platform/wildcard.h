#pragma once
// Name matching by the wildcard rules of the Windows directory search, for systems
// whose own search has none.

#include <string_view>

namespace kovrin::platform {

// True when name matches mask: case is ignored (by the 8-bit upper-case mapping),
// '*' stands for any run of characters, '?' for any one, and a mask that ends in
// ".*" also matches without that part, so that "*.*" matches every name and
// "readme.*" matches "readme".
bool MatchesWildcard(std::string_view name, std::string_view mask);

// True when text holds '*' or '?'.
bool HasWildcard(std::string_view text);

}  // namespace kovrin::platform
