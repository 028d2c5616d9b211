#pragma once
// The system's 8-bit upper-case mapping (CharUpperA on Windows).

#include <array>
#include <cstddef>

namespace kovrin::platform {

using ByteTable = std::array<unsigned char, 256>;

// Upper-cases length bytes in place, byte for byte; NUL stays NUL.
void UpperCase(char* text, std::size_t length);

// The same mapping as a table of all 256 byte values, for searches that compare
// through it instead of rewriting their data.
const ByteTable& UpperCaseTable();

// Windows code page 1252's mapping, byte for byte as CharUpperA gives it there;
// the mapping of the POSIX backend.
const ByteTable& Cp1252UpperCaseTable();

}  // namespace kovrin::platform
