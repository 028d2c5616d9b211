#include "platform/error_text.h"

#include "platform/system_message.h"

namespace kovrin::platform {

namespace {

// The cause of this thread's last failure, as the backend kept it.
struct KeptOsError {
  ErrorCode code = kSuccess;
  int number = 0;
  const char* words = nullptr;
};

thread_local KeptOsError kept;

const KeptOsError* KeptFor(ErrorCode code) { return code != kSuccess && kept.code == code ? &kept : nullptr; }

}  // namespace

void KeepOsError(ErrorCode code, int number, const char* words) noexcept { kept = {code, number, words}; }

void ForgetOsError() noexcept { kept = {}; }

std::string SystemErrorText(ErrorCode code) {
  if (const KeptOsError* cause = KeptFor(code)) {
    if (cause->words != nullptr) return cause->words;
    if (cause->number != 0) return OsErrorText(cause->number);
  }
  std::string text = TrimSystemMessage(RawSystemMessage(code));
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

int OsErrorNumber(ErrorCode code) {
  const KeptOsError* cause = KeptFor(code);
  return cause != nullptr ? cause->number : 0;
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
