#include "platform/win32/device_names.h"

#include <string_view>

namespace kovrin::platform {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace

bool NamesDevice(const std::string& path) {
  std::string_view text(path);
  if (text.starts_with("\\\\.\\") || text.starts_with("//./")) {
    const std::string_view rest = text.substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == ':';
    return !drive;
  }
  const std::size_t cut = text.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? text : text.substr(cut + 1);
  // The device is the part before the first period; blanks before it do not count.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsUpper(name, device)) return true;
  }
  if (name.size() == 4 && (EqualsUpper(name.substr(0, 3), "COM") || EqualsUpper(name.substr(0, 3), "LPT"))) {
    return name[3] >= '1' && name[3] <= '9';
  }
  return false;
}

}  // namespace kovrin::platform
