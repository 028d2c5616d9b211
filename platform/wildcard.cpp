#include "platform/wildcard.h"

#include "platform/upper_case.h"

namespace kovrin::platform {

namespace {

// Plain glob with one level of backtracking to the last '*': linear in practice and
// never exponential, whatever the mask.
bool Glob(std::string_view name, std::string_view mask) {
  const ByteTable& upper = Cp1252UpperCaseTable();
  auto same = [&](char a, char b) {
    return upper[static_cast<unsigned char>(a)] == upper[static_cast<unsigned char>(b)];
  };
  std::size_t n = 0, m = 0;
  std::size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool MatchesWildcard(std::string_view name, std::string_view mask) {
  if (Glob(name, mask)) return true;
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
    return Glob(name, mask.substr(0, mask.size() - 2));
  }
  return false;
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace kovrin::platform
