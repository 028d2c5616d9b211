// FindInFile against a plain search over the whole file held in memory: fold every
// byte, then look at every offset. The input chooses the pattern, the case flag, a
// filler byte and the file's length, which may reach past up to three chunk ends;
// the input's content stands at the end of the file, after the filler, so that it
// straddles the last chunk boundaries and its matches lie in later chunks.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/find_in_file.h"
#include "platform/upper_case.h"

namespace {

std::int32_t Reference(const std::string& data, std::string pattern, bool exactCase) {
  pattern.resize(std::strlen(pattern.c_str()));  // searched up to its first NUL
  if (pattern.empty() || pattern.size() > data.size()) return -1;
  const auto& upper = kovrin::platform::UpperCaseTable();
  auto fold = [&](char c) { return exactCase ? c : static_cast<char>(upper[static_cast<unsigned char>(c)]); };
  for (std::size_t pos = 0; pos + pattern.size() <= data.size(); ++pos) {
    std::size_t j = 0;
    while (j < pattern.size() && fold(data[pos + j]) == fold(pattern[j])) ++j;
    if (j == pattern.size()) return static_cast<std::int32_t>(pos);
  }
  return -1;
}

const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kovrin-fuzz-" + std::to_string(getpid()) + ".htm";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool exactCase = data[0] & 1;
  const int reach = (data[0] >> 1) & 3;  // 0: the content alone; 1 to 3: past that many chunk ends
  const std::size_t patternLength = 1 + data[1] % 40;
  const std::size_t slack = data[2];
  const char filler = static_cast<char>(data[3]);
  data += 4;
  size -= 4;
  if (size < patternLength) return 0;
  const std::string pattern(reinterpret_cast<const char*>(data), patternLength);
  const std::string content(reinterpret_cast<const char*>(data) + patternLength, size - patternLength);

  std::string file = content;
  if (reach > 0) {
    const std::size_t length = static_cast<std::size_t>(reach) * kovrin::kChunkSize - 128 + slack;
    if (length > content.size()) file = std::string(length - content.size(), filler) + content;
  }

  const std::string& path = ScratchPath();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);

  const std::int32_t expected = Reference(file, pattern, exactCase);
  const std::int32_t got = kovrin::FindInFile(path, pattern, exactCase);
  if (got != expected) {
    std::fprintf(stderr, "FindInFile gave %d, the plain search %d (file of %zu bytes)\n", got, expected,
                 file.size());
    std::abort();
  }
  return 0;
}
