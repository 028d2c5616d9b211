#include "platform/upper_case.h"

namespace kovrin::platform {

const ByteTable& Cp1252UpperCaseTable() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>(b);
    for (int b = 'a'; b <= 'z'; ++b) t[b] = static_cast<unsigned char>(b - 0x20);
    // Latin-1 small letters: à..þ, except ÷ (0xF7), which is no letter.
    for (int b = 0xE0; b <= 0xFE; ++b) {
      if (b != 0xF7) t[b] = static_cast<unsigned char>(b - 0x20);
    }
    t[0x9A] = 0x8A;  // š -> Š
    t[0x9C] = 0x8C;  // œ -> Œ
    t[0x9E] = 0x8E;  // ž -> Ž
    t[0xFF] = 0x9F;  // ÿ -> Ÿ
    // µ (0xB5) and ß (0xDF) have no capital in the code page and stay.
    return t;
  }();
  return table;
}

}  // namespace kovrin::platform
