#include "cli/report/path_encoding.h"

#include <cstdint>

#include "platform/path.h"

namespace kovrin::cli {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when
// the bytes there are not one.
std::size_t DecodeAt(std::string_view text, std::size_t at, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// Characters that do not show as themselves: controls (C0, DEL, C1) move the cursor
// or end a line; the bidirectional embeddings, overrides and isolates reorder what
// follows them, so that a name can read as another; the line and paragraph
// separators break a line.
bool Hidden(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point < 0xA0) || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069) || point == 0x2028 || point == 0x2029;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  char32_t point = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = DecodeAt(bytes, at, point);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16 |
                                static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 0x3F];
  }
  if (const std::size_t rest = bytes.size() - at; rest > 0) {
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    out += kDigits[(group >> 18) & 0x3F];
    out += kDigits[(group >> 12) & 0x3F];
    out += rest == 2 ? kDigits[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string DisplayPath(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  char32_t point = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = DecodeAt(bytes, at, point);
    if (length == 1 && point == '\\' && !platform::IsSeparator('\\')) {
      // A name's own backslash, doubled: a literal "\x1B" shows as "\\x1B", never as an
      // escaped byte. Where it separates folders (Windows) no name can hold one.
      out += "\\\\";
    } else if (length > 0 && !Hidden(point)) {
      out.append(bytes.substr(at, length));
    } else {
      if (length == 0) length = 1;
      for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    }
    at += length;
  }
  return out;
}

}  // namespace kovrin::cli
