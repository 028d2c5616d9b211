#include "platform/error_text.h"

#include <utility>

#include "platform/system_message.h"

namespace kovrin::platform {

namespace {

// The last failure of this thread whose code lost the system's own words.
struct KeptOsError {
  ErrorCode code = kSuccess;
  std::string text;
};

thread_local KeptOsError kept;

}  // namespace

void KeepOsError(ErrorCode code, std::string osText) noexcept {
  kept.code = code;
  kept.text = std::move(osText);
}

void ForgetOsError() noexcept { kept.code = kSuccess; }

std::string SystemErrorText(ErrorCode code) {
  std::string text = TrimSystemMessage(RawSystemMessage(code));
  if (text.empty()) text = "System error " + std::to_string(code);
  if (code != kSuccess && code == kept.code && !kept.text.empty()) text += " (" + kept.text + ")";
  return text;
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
