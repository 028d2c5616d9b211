#include "platform/path.h"

#include <cctype>

namespace kovrin::platform {

bool IsSeparator(char c) {
  const char separator = PathSeparator();
  return c == separator || (separator == '\\' && (c == '/' || c == ':'));
}

std::string FolderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::string NameOf(const std::string& path) { return path.substr(FolderOf(path).size()); }

bool IsAbsolute(const std::string& path) {
  if (PathSeparator() == '/') return !path.empty() && path.front() == '/';
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;  // \\server\share
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && separator(path[2]);
}

}  // namespace kovrin::platform
