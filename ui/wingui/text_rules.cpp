#include "ui/wingui/text_rules.h"

#include <windows.h>

namespace wingui {

std::string TitleFromModulePath(const std::string& path) {
  const std::size_t folderEnd = path.find_last_of("\\/:");
  std::string name = folderEnd == std::string::npos ? path : path.substr(folderEnd + 1);
  name = name.substr(0, name.find('.'));
  if (name.size() > 1) {
    // Lower case as the user's code page has it, like every other 8-bit text here.
    ::CharLowerBuffA(name.data() + 1, static_cast<DWORD>(name.size() - 1));
  }
  return name;
}

std::string WithClosingFullStop(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
  return message;
}

}  // namespace wingui
