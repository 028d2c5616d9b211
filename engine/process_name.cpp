#include "engine/process_name.h"

#include <algorithm>

namespace kovrin {

namespace {

// Only a to z: process names are compared the same way whatever the user's locale.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

}  // namespace

bool ExecutableNameMatches(std::string_view exeText, std::string_view wanted) {
  if (exeText.empty()) return false;
  const std::size_t cut = exeText.find_last_of("\\:");
  const std::string_view fileName = cut == std::string_view::npos ? exeText : exeText.substr(cut + 1);
  return EqualFolded(fileName, wanted) || EqualFolded(exeText, wanted);
}

bool ProcessMatches(const platform::ProcessEntry& process, std::string_view wanted) {
  if (process.windowsText) return ExecutableNameMatches(process.exeFile, wanted);
  return !process.exeFile.empty() && EqualFolded(process.exeFile, wanted);
}

}  // namespace kovrin
