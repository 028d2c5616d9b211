#include "platform/error_text.h"

namespace kovrin::platform {

std::string SystemErrorText(ErrorCode code) {
  std::string text = TrimSystemMessage(RawSystemMessage(code));
  return text.empty() ? "System error " + std::to_string(code) : text;
}

std::string TrimSystemMessage(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0) {
    const auto last = static_cast<unsigned char>(text[length - 1]);
    if (last > ' ' && last != '.') break;
    --length;
  }
  return std::string(text.substr(0, length));
}

}  // namespace kovrin::platform
