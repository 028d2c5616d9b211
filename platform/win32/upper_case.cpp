#include "platform/upper_case.h"

#include <windows.h>

namespace kovrin::platform {

void UpperCase(char* text, std::size_t length) {
  // CharUpperBuffA takes a DWORD count; fold huge spans in pieces.
  while (length > 0) {
    const DWORD piece = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    ::CharUpperBuffA(text, piece);
    text += piece;
    length -= piece;
  }
}

const ByteTable& UpperCaseTable() {
  // Asked once of the system: the user's code page does not change while we run.
  static const ByteTable table = [] {
    char bytes[256];
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
    ::CharUpperBuffA(bytes + 1, 255);
    ByteTable t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>(bytes[b]);
    return t;
  }();
  return table;
}

}  // namespace kovrin::platform
