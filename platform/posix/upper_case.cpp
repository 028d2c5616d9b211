#include "platform/upper_case.h"

namespace kovrin::platform {

// A Windows worm's pages on a Linux machine were written on Windows, mostly in
// code page 1252; there is no user locale to ask.
const ByteTable& UpperCaseTable() { return Cp1252UpperCaseTable(); }

void UpperCase(char* text, std::size_t length) {
  const ByteTable& table = UpperCaseTable();
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
  }
}

}  // namespace kovrin::platform
