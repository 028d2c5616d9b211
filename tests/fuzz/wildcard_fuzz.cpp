// The wildcard matcher against a table of which name prefixes each mask prefix
// matches, built from the rules as they are stated: case ignored by the code page
// 1252 mapping, '*' any run, '?' any one character, and a mask ending in ".*" also
// matching without that part.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/upper_case.h"
#include "platform/wildcard.h"

namespace {

bool Matches(std::string_view name, std::string_view mask) {
  const auto& upper = kovrin::platform::Cp1252UpperCaseTable();
  const std::size_t columns = mask.size() + 1;
  // matched[i * columns + j]: the first i characters of name match the first j of mask.
  std::vector<char> matched((name.size() + 1) * columns, 0);
  matched[0] = 1;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    for (std::size_t j = 1; j <= mask.size(); ++j) {
      const char m = mask[j - 1];
      char& cell = matched[i * columns + j];
      if (m == '*') {
        cell = matched[i * columns + j - 1] || (i > 0 && matched[(i - 1) * columns + j]);
      } else if (i > 0) {
        const bool same =
            m == '?' || upper[static_cast<unsigned char>(m)] == upper[static_cast<unsigned char>(name[i - 1])];
        cell = same && matched[(i - 1) * columns + j - 1];
      }
    }
  }
  return matched.back() != 0;
}

bool Reference(std::string_view name, std::string_view mask) {
  if (Matches(name, mask)) return true;
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" && Matches(name, mask.substr(0, mask.size() - 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = data[0] % (rest.size() + 1);
  const std::string_view name = rest.substr(0, split);
  const std::string_view mask = rest.substr(split, 256);  // names are short; the table grows with both
  const bool expected = Reference(name, mask);
  if (kovrin::platform::MatchesWildcard(name, mask) != expected) {
    std::fprintf(stderr, "MatchesWildcard gave %d, the table %d\n", !expected, expected);
    std::abort();
  }
  return 0;
}
