#include "cli/cut_bytes.h"

#include <string_view>

namespace kovrin::cli {

namespace {

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of bytes without a UTF-8 character that its end cuts in two.
std::size_t WithoutSplitEnd(std::string_view bytes) {
  for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (IsContinuation(static_cast<char>(lead))) continue;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// The continuation bytes a cut-off character left at the start, at most three.
std::size_t SplitStart(std::string_view bytes) {
  std::size_t count = 0;
  while (count < 3 && count < bytes.size() && IsContinuation(bytes[count])) ++count;
  return count;
}

}  // namespace

CutBytes ReadCutBytes(PageSearch& page, std::int64_t cut, std::int64_t length) {
  CutBytes shown;
  if (cut >= length) return shown;
  const std::int64_t removed = length - cut;
  if (removed <= 2 * std::int64_t{kShownCutBytes}) {
    shown.head = page.ReadAt(cut, static_cast<std::uint32_t>(removed));
    return shown;
  }
  shown.head = page.ReadAt(cut, kShownCutBytes);
  shown.head.resize(WithoutSplitEnd(shown.head));
  shown.tail = page.ReadAt(length - kShownCutBytes, kShownCutBytes);
  shown.tail.erase(0, SplitStart(shown.tail));
  return shown;
}

}  // namespace kovrin::cli
