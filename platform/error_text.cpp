#include "platform/error_text.h"

#include <mutex>
#include <set>

#include "platform/system_message.h"

namespace kovrin::platform {

const char* KeptWords(const std::string& words) {
  // Nodes of a set never move, so a text handed out stays where it is.
  static std::mutex lock;
  static std::set<std::string, std::less<>> kept;
  const std::lock_guard<std::mutex> hold(lock);
  return kept.insert(words).first->c_str();
}

std::string SystemErrorText(ErrorCode code) {
  if (code.Words() != nullptr) return code.Words();
  if (code.OsNumber() != 0) return OsErrorText(code.OsNumber());
  std::string text = TrimSystemMessage(RawSystemMessage(code));
  if (text.empty()) text = "System error " + std::to_string(code.Code());
  return text;
}

int OsErrorNumber(ErrorCode code) { return code.OsNumber(); }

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
